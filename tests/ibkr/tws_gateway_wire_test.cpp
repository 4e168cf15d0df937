// The simulated gateway's own framing: what it writes, and how it reads a client's
// opening and messages however the bytes are cut.

#include <gtest/gtest.h>

#include "ibkr/support/bytes.hpp"
#include "tws_gateway/wire.hpp"

namespace orvane::sandbox::tws {
namespace {

using testing_ibkr::nul;

// Every body the stream gives up after `pieces` were fed one by one; a broken stream
// fails the test.
std::vector<std::string> bodies_of(const std::vector<std::string>& pieces) {
  ClientStream stream;
  std::vector<std::string> bodies;
  for (const auto& piece : pieces) {
    stream.feed(piece);
    for (;;) {
      auto next = stream.next();
      EXPECT_TRUE(next.has_value()) << next.error();
      if (!next || !*next) break;
      bodies.push_back(**next);
    }
  }
  return bodies;
}

TEST(TwsGatewayWire, FrameIsBigEndianLengthThenNulTerminatedFields) {
  EXPECT_EQ(to_frame({"61", "", "DU111"}), std::string("\0\0\0\x0a"
                                                       "61\0\0DU111\0",
                                                       14));
  EXPECT_EQ(to_frame({std::string(0x010203 - 1, 'x')}).substr(0, 4), std::string("\0\x01\x02\x03", 4));
  EXPECT_EQ(split_fields(nul("71|2||")).value(), (Fields{"71", "2", ""}));
  EXPECT_EQ(split_fields("").value(), Fields{});
  EXPECT_EQ(split_fields(nul("71|2")).error(), "the last field of the message has no NUL");
}

TEST(TwsGatewayWire, OpeningAndMessagesSplitAnywhereAreReassembled) {
  // The opening, the version range (no trailing NUL: it is one text) and a startApi.
  const std::string stream = std::string("API\0\0\0\0\x09v176..176\0\0\0\x0b", 21) + nul("71|2|2001||");
  const std::vector<std::string> expected{"v176..176", nul("71|2|2001||")};
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    EXPECT_EQ(bodies_of({stream.substr(0, cut), stream.substr(cut)}), expected) << "cut at " << cut;
  }
  std::vector<std::string> single_bytes;
  for (char c : stream) single_bytes.emplace_back(1, c);
  EXPECT_EQ(bodies_of(single_bytes), expected);
}

TEST(TwsGatewayWire, WrongOpeningOrOverLongLengthBreaksTheStreamForGood) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"wrong opening", std::string("APX\0\0\0\0\x01x", 9), "the connection does not open with API\\0"},
      {"length over the limit", std::string("API\0\x01\x00\x00\x00", 8) + std::string(64, 'x'),
       "a message of 16777216 bytes is over the 16777215-byte limit"},
  };
  for (const auto& c : cases) {
    ClientStream stream;
    stream.feed(c.bytes);
    auto next = stream.next();
    ASSERT_FALSE(next.has_value()) << c.name;
    EXPECT_EQ(next.error(), c.error) << c.name;
    stream.feed(std::string("\0\0\0\x02x\0", 6));
    EXPECT_FALSE(stream.next().has_value()) << c.name << ": a broken stream stays broken";
  }
  // Exactly at the limit the stream waits for the rest.
  ClientStream at_limit;
  at_limit.feed(std::string("API\0\x00\xff\xff\xff", 8));
  auto next = at_limit.next();
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_FALSE(next->has_value());
}

TEST(TwsGatewayWire, RequestReaderKeepsTheFirstFault) {
  const Fields fields{"3", "7", "", "1.7976931348623157E308", "150.25", "1", "many", "x"};
  RequestReader ok(fields, "placeOrder", 1);
  EXPECT_EQ(ok.int32("orderId"), 7);
  EXPECT_EQ(ok.int64("conId"), 0);
  EXPECT_EQ(ok.optional_number("auxPrice"), std::nullopt);  // the protocol's unset
  EXPECT_EQ(ok.optional_number("lmtPrice"), 150.25);
  EXPECT_TRUE(ok.flag("transmit"));
  EXPECT_EQ(ok.error(), std::nullopt);

  RequestReader bad(fields, "placeOrder", 6);
  EXPECT_EQ(bad.number("totalQuantity"), 0);
  EXPECT_EQ(bad.text("action"), "");  // after a fault every read is a default
  EXPECT_EQ(bad.error(), "placeOrder: field totalQuantity is not a number");

  RequestReader short_one(fields, "placeOrder", 7);
  short_one.text("action");
  short_one.flag("transmit");
  EXPECT_EQ(short_one.error(), "placeOrder: field transmit is missing");
}

}  // namespace
}  // namespace orvane::sandbox::tws
