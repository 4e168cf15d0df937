// Framing and field reading of the TWS protocol.

#include <gtest/gtest.h>

#include <cmath>

#include "ibkr/support/bytes.hpp"
#include "tws/wire.hpp"

namespace orvane::tws {
namespace {

using testing_ibkr::framed;
using testing_ibkr::nul;

TEST(TwsFrame, LengthPrefixIsFourBytesBigEndian) {
  EXPECT_EQ(frame(nul("9|1|7|")), std::string("\0\0\0\x06"
                                              "9\0"
                                              "1\0"
                                              "7\0",
                                              10));
  std::string long_body(0x010203, 'x');
  EXPECT_EQ(frame(long_body).substr(0, 4), std::string("\0\x01\x02\x03", 4));
}

TEST(TwsFrameDecoder, MessageSplitAnywhereIsReassembled) {
  const std::string stream = framed("15|1|DU111,U222|") + framed("9|1|7|");
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameDecoder decoder;
    std::vector<std::string> bodies;
    for (auto piece : {stream.substr(0, cut), stream.substr(cut)}) {
      decoder.feed(piece);
      for (;;) {
        auto next = decoder.next();
        ASSERT_TRUE(next.has_value());
        if (!*next) break;
        bodies.push_back(**next);
      }
    }
    ASSERT_EQ(bodies, (std::vector<std::string>{nul("15|1|DU111,U222|"), nul("9|1|7|")})) << "cut at " << cut;
    EXPECT_EQ(decoder.buffered(), 0u);
  }
}

TEST(TwsFrameDecoder, ByteByByteFeeding) {
  FrameDecoder decoder;
  const std::string stream = framed("62|1|");
  for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
    decoder.feed(stream.substr(i, 1));
    auto next = decoder.next();
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(next->has_value());
  }
  decoder.feed(stream.substr(stream.size() - 1));
  auto next = decoder.next();
  ASSERT_TRUE(next.has_value() && next->has_value());
  EXPECT_EQ(**next, nul("62|1|"));
}

TEST(TwsFrameDecoder, OverLargeLengthPrefixBreaksTheStreamWithoutBuffering) {
  FrameDecoder decoder;
  // 100 MB announced; the bytes behind it must not be kept waiting for the rest.
  decoder.feed(std::string("\x06\x40\x00\x00", 4) + std::string(1000, 'x'));
  auto next = decoder.next();
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().message(), "protocol error: message length 104857600 exceeds the 16777215-byte limit");
  EXPECT_EQ(decoder.buffered(), 0u);
  decoder.feed(framed("9|1|7|"));
  EXPECT_FALSE(decoder.next().has_value()) << "a broken stream stays broken";
  EXPECT_EQ(decoder.buffered(), 0u);
}

// The bound of one message: 16777215 bytes are read, one more breaks the stream.
TEST(TwsFrameDecoder, AMessageAtTheLengthBoundIsReadAndOneByteMoreIsRefused) {
  const std::size_t limit = kMaxMessageSize;
  ASSERT_EQ(limit, 16777215u);
  auto prefix = [](std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
  };
  FrameDecoder decoder;
  decoder.feed(prefix(static_cast<std::uint32_t>(limit)) + std::string(limit, 'x'));
  auto at_bound = decoder.next();
  ASSERT_TRUE(at_bound.has_value() && at_bound->has_value());
  EXPECT_EQ((*at_bound)->size(), limit);
  decoder.feed(prefix(static_cast<std::uint32_t>(limit + 1)));
  auto over = decoder.next();
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "protocol error: message length 16777216 exceeds the 16777215-byte limit");
}

TEST(TwsFields, SplitKeepsEmptyFieldsAndRefusesAnUnterminatedBody) {
  auto fields = split_fields(nul("61||x||"));
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(*fields, (Fields{"61", "", "x", ""}));
  EXPECT_EQ(split_fields("").value(), Fields{});
  auto bad = split_fields(nul("61|3|DU1"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "malformed message: its last field is not terminated");
}

TEST(TwsMessageWriter, WritesFieldsAndRefusesEmbeddedNul) {
  MessageWriter w;
  w.integer(3).text("AAPL").number(150.25).number(std::optional<double>()).flag(true).number(100.0);
  EXPECT_EQ(w.frame().value(), framed("3|AAPL|150.25||1|100|"));

  MessageWriter bad;
  bad.integer(81).integer(5).text(std::string("AB\0C", 4));
  ASSERT_FALSE(bad.frame().has_value());
  EXPECT_EQ(bad.frame().error().message(), "field 3 of the request contains a NUL character");
}

TEST(TwsFieldReader, ReadsTypedFieldsAndUnsetMarkers) {
  Fields f{"42", "-7", "1.5", "", "1.7976931348623157E308", "2147483647", "1", "0", "", "12"};
  FieldReader r(f, "test");
  EXPECT_EQ(r.int32("a"), 42);
  EXPECT_EQ(r.int64("b"), -7);
  EXPECT_EQ(r.number("c"), 1.5);
  EXPECT_EQ(r.optional_number("d"), std::nullopt);
  EXPECT_EQ(r.optional_number("e"), std::nullopt);
  EXPECT_EQ(r.optional_int32("f"), std::nullopt);
  EXPECT_TRUE(r.flag("g"));
  EXPECT_FALSE(r.flag("h"));
  EXPECT_EQ(r.int32("empty reads as zero"), 0);
  EXPECT_EQ(r.optional_int32("j"), 12);
  EXPECT_FALSE(r.failed());
}

TEST(TwsFieldReader, FirstFailureIsKeptAndNamesTheField) {
  struct Case {
    Fields fields;
    std::string error;
  };
  const Case cases[] = {
      {{"abc"}, "malformed test message: field conId is not a 32-bit integer: \"abc\""},
      {{"99999999999"}, "malformed test message: field conId is not a 32-bit integer: \"99999999999\""},
      {{}, "malformed test message: it ends before field conId"},
  };
  for (const auto& c : cases) {
    FieldReader r(c.fields, "test");
    r.int32("conId");
    r.text("later");  // does not replace the first failure
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(r.error(), c.error);
  }
  Fields numbers{"1.2.3", "yes"};
  FieldReader n(numbers, "test");
  n.number("price");
  EXPECT_EQ(n.error(), "malformed test message: field price is not a number: \"1.2.3\"");
  Fields flags{"yes"};
  FieldReader flag(flags, "test");
  flag.flag("hidden");
  EXPECT_EQ(flag.error(), "malformed test message: field hidden is not a flag: \"yes\"");
}

TEST(TwsFieldReader, CountMustFitTheFieldsThatFollow) {
  Fields f{"1000000000", "a", "b"};
  FieldReader r(f, "test");
  EXPECT_EQ(r.count("n", 2), 0u);
  EXPECT_EQ(r.error(), "malformed test message: field n announces 1000000000 items but only 2 fields follow");
  Fields ok{"1", "a", "b"};
  FieldReader r2(ok, "test");
  EXPECT_EQ(r2.count("n", 2), 1u);
  Fields negative{"-1"};
  FieldReader r3(negative, "test");
  r3.count("n", 1);
  EXPECT_TRUE(r3.failed());
}

TEST(TwsNumbers, DecimalParsing) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"100000.50", 100000.5}, {"-3", -3.0},          {"+2.5", 2.5},
      {"1e3", 1000.0},         {".5", 0.5},           {"", std::nullopt},
      {"abc", std::nullopt},   {"1,5", std::nullopt}, {"+-1", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isinf(*parse_decimal("1e400")));
}

}  // namespace
}  // namespace orvane::tws
