/*
 * Feeds push frames, which are pieces of text separated by "|", to the decoder and checks what
 * comes out. A frame gives an optional tracking id and a list of messages in frame order; digit
 * prefixes, heartbeats and unreadable pieces leave nothing behind. Most tests compare the lines
 * from describe(), where a message with an unknown type reads as "Unhandled", its type and its
 * body, so made-up types such as X can stand in for real traffic. The rest cover joining pieces
 * that were split inside a JSON string, size and depth limits, and the text written to standard
 * error.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dxtrade/push_message.hpp"
#include "dxtrade/push_readers.hpp"
#include "dxtrade/push_test_support.hpp"
#include "dxtrade/push_test_support_messages.hpp"

namespace orvane::dxtrade {
namespace {

using orvane::testing::decode;
using orvane::testing::describe;
using orvane::testing::envelope;

// The id is 36 characters long, in hex groups of 8-4-4-4-12. The near-miss cases are derived from
// that form: dropping the first character leaves 35, and a final "g" breaks the hex rule.
constexpr std::string_view kId = "0f8e3c2a-1b2c-4d5e-8f90-123456789abc";
constexpr std::string_view kId2 = "11111111-2222-3333-4444-555555555555";

// One row of the tables below. A skipped piece has no entry in messages, so an empty list means
// that nothing in the frame read as a message.
struct FrameCase {
  const char* name;
  std::string frame;
  std::optional<std::string> tracking_id;
  std::vector<std::string> messages;
};

TEST(PushFrame, SplitsSkipsAndTakesTheTrackingId) {
  const std::string x = envelope("X");
  // The first id in the frame is taken wherever it stands, even after a message; a second one is
  // dropped without a trace. A piece must be exactly one JSON object with a text "type": white
  // space around it is allowed, but trailing text or a second value makes the whole piece
  // unreadable.
  const FrameCase cases[] = {
      {"empty frame", "", std::nullopt, {}},
      {"only separators", "|||", std::nullopt, {}},
      {"length prefix is skipped", std::to_string(x.size()) + "|" + x, std::nullopt, {"Unhandled X null"}},
      {"messages keep their order",
       "13|" + envelope("A") + "|13|" + envelope("B", "[1]"),
       std::nullopt,
       {"Unhandled A null", "Unhandled B [1]"}},
      {"tracking id, digits and a heartbeat", std::string(kId) + "|1|X", std::string(kId), {}},
      {"second id is no tracking id", std::string(kId) + "|" + std::string(kId2), std::string(kId), {}},
      {"id after a message", x + "|" + std::string(kId), std::string(kId), {"Unhandled X null"}},
      {"upper-case hex id", "0F8E3C2A-1B2C-4D5E-8F90-123456789ABC", "0F8E3C2A-1B2C-4D5E-8F90-123456789ABC", {}},
      {"35 characters", std::string(kId.substr(1)), std::nullopt, {}},
      {"non-hex letter", "0f8e3c2a-1b2c-4d5e-8f90-123456789abg", std::nullopt, {}},
      {"no type", R"({"accountId":1})", std::nullopt, {}},
      {"type not text", R"({"type":5})", std::nullopt, {}},
      {"not an object", R"(["ORDERS"])", std::nullopt, {}},
      {"lower-case type", envelope("orders", "[]"), std::nullopt, {"Unhandled orders []"}},
      {"white space around", " \t\n" + x + "\r\n ", std::nullopt, {"Unhandled X null"}},
      {"text after the value", x + " x", std::nullopt, {}},
      {"two values in one piece", x + x, std::nullopt, {}},
      {"unknown keys ignored",
       R"({"z":[1,{"a":2}],"type":"Y","body":{"k":1.5}})",
       std::nullopt,
       {R"(Unhandled Y {"k":1.5})"}},
      {"signed number is not digits", "-12|" + x, std::nullopt, {"Unhandled X null"}},
  };
  for (const FrameCase& c : cases) {
    DecodedFrame decoded = decode(c.frame);
    // An absent id is nullopt, which differs from an empty string, so the optionals are compared
    // as they are.
    EXPECT_EQ(decoded.tracking_id, c.tracking_id) << c.name;
    EXPECT_EQ(describe(decoded), c.messages) << c.name;
  }
}

// A "|" inside a message's text splits it; the pieces are joined again when that is the
// only way they read.
TEST(PushFrame, JoinsPiecesSplitInsideAString) {
  const std::string y = envelope("Y");
  // Pieces are joined only while a string is still open, and only up to the first join that reads.
  // In the broken start case, joining would give the string "a|{" followed by the bare word type,
  // which is not JSON, so the start is dropped and Y is read alone. An id or digits inside a
  // joined string stay part of its text. The prefix 9 stands before a 25-character message, so the
  // number is not used as a length.
  const FrameCase cases[] = {
      {"bar in a string", R"({"type":"X","body":"a|b"})", std::nullopt, {R"(Unhandled X "a|b")"}},
      {"digits, empty and id-like parts inside",
       R"({"type":"X","body":"a|12||)" + std::string(kId) + R"(|b"})",
       std::nullopt,
       {R"(Unhandled X "a|12||)" + std::string(kId) + R"(|b")"}},
      {"a following message stays apart",
       R"(9|{"type":"X","body":"a|b"}|3|)" + y,
       std::nullopt,
       {R"(Unhandled X "a|b")", "Unhandled Y null"}},
      {"join stops at the first reading",
       R"({"type":"X","body":"a|b"}|)" + y + R"(|"})",
       std::nullopt,
       {R"(Unhandled X "a|b")", "Unhandled Y null"}},
      {"broken start does not take the next message",
       R"({"type":"X","body":"a|)" + y,
       std::nullopt,
       {"Unhandled Y null"}},
      {"bar inside a key", R"({"type":"X","body":{"a|b":1}})", std::nullopt, {R"(Unhandled X {"a|b":1})"}},
      {"escaped quote before the bar", R"({"type":"X","body":"q\"|\"q"})", std::nullopt, {R"(Unhandled X "q\"|\"q")"}},
      {"bar outside a string never joins", R"({"type":"X","body":[1|2]})", std::nullopt, {}},
      {"never closed", R"({"type":"X","body":"a|b)", std::nullopt, {}},
      {"joined text without a type", R"({"body":"a|b"})", std::nullopt, {}},
      {"a tracking id is taken before the join",
       std::string(kId) + R"(|{"type":"X","body":"|"})",
       std::string(kId),
       {R"(Unhandled X "|")"}},
  };
  for (const FrameCase& c : cases) {
    DecodedFrame decoded = decode(c.frame);
    EXPECT_EQ(decoded.tracking_id, c.tracking_id) << c.name;
    EXPECT_EQ(describe(decoded), c.messages) << c.name;
  }
}

TEST(PushFrame, RejectionReasonHoldingABarIsKept) {
  // The bar in "Price|too far" cuts this message in two, and neither half is JSON alone. Only the
  // join brings back the rejection with its full reason.
  const std::string frame =
      R"(1|{"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
      R"("rejectReason":"Price|too far","symbol":"AAPL","orderKey":"K1"}}]})";
  DecodedFrame decoded = decode(frame);
  // Stops the test here if nothing was decoded, because the next line indexes the list.
  ASSERT_EQ(decoded.messages.size(), 1u);
  auto rejections = orvane::testing::take<push::OrderRejections>(std::move(decoded.messages[0]));
  ASSERT_EQ(rejections.rejections.size(), 1u);
  EXPECT_EQ(rejections.rejections[0], (OrderRejection{"K1", "AAPL", "Price|too far"}));
}

// Garbage never stops the frame: the bad piece is skipped and the next one still reads.
TEST(PushFrame, GarbagePiecesAreSkipped) {
  const std::string x = envelope("X");
  // Brackets 100,000 deep are balanced and would be valid JSON, so only a limit on depth can
  // reject them. The 500 levels further down must still pass.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The piece with the NUL byte is built with an explicit length of 13, since a string made from
  // the bare literal would end at the NUL and lose the closing brace.
  const std::string garbage[] = {
      std::string(R"({"type":"A","body":")") + "\xff\xfe" + R"("})",  // invalid UTF-8
      std::string(R"({"type":"A","body":"\ud800"})"),                 // lone surrogate
      R"({"type":"A","bo)",                                           // truncated
      R"({"type":"A","body":1e999})",                                 // out of range
      R"({"type":"A","body":123456789012345678901234567890})",
      R"({"type":"A","body":)" + deep + "}",
      std::string("{\"type\":\"A\"\0}", 13),
      "\xef\xbb\xbf",
      R"({"type":"A","body":"\u12"})",
  };
  for (const std::string& g : garbage) {
    // The good message comes after the garbage, so this also shows that a piece ending inside an
    // open string, such as the truncated one, does not swallow its neighbour.
    DecodedFrame decoded = decode(g + "|" + x);
    // The label is cut to 40 characters because one of the pieces is over 200,000 long.
    EXPECT_EQ(describe(decoded), std::vector<std::string>{"Unhandled X null"}) << g.substr(0, 40);
  }
  // Nesting within the parser's depth is fine.
  const std::string nested = std::string(500, '[') + std::string(500, ']');
  DecodedFrame decoded = decode(envelope("N", nested));
  ASSERT_EQ(decoded.messages.size(), 1u);
  EXPECT_EQ(std::get<push::Unhandled>(decoded.messages[0]).body.compact(), nested);
}

TEST(PushFrame, LargeFramesDecode) {
  // One 50 MB message.
  std::string big(50u << 20, 'x');
  DecodedFrame decoded = decode(R"({"type":"BIG","body":")" + big + R"("}|)" + envelope("X"));
  ASSERT_EQ(decoded.messages.size(), 2u);
  // The compact body is the JSON text, so it has the two quotes around the 52,428,800 characters.
  EXPECT_EQ(std::get<push::Unhandled>(decoded.messages[0]).body.compact().size(), big.size() + 2);
  // clear() alone keeps the capacity; shrink_to_fit() asks for the 50 MB back before the next
  // large frame is built.
  big.clear();
  big.shrink_to_fit();

  // Many pieces that each open a string and never close it: every piece fails, and
  // looking for joins must not make that quadratic (this would not finish otherwise).
  std::string pieces;
  // Trying each of these 300,000 starts with every later piece would be about 45 billion attempts.
  for (int i = 0; i < 300000; ++i) pieces += R"({\"|)";
  // This piece leaves a string open, and each following one closes it and opens another. Every bar
  // therefore falls inside a string, and the joined text looks worth extending right up to the
  // end, though it never becomes valid JSON.
  pieces += R"({"a":"|)";
  for (int i = 0; i < 300000; ++i) pieces += R"(","|)";
  pieces += envelope("X");
  EXPECT_EQ(describe(decode(pieces)), std::vector<std::string>{"Unhandled X null"});
}

// A frame that is a view into longer text: the bytes past its end would complete its last
// piece, and must not be read.
TEST(PushFrame, BytesPastTheFramesEndAreNeverRead) {
  const std::string text = envelope("X") + R"(|{"type":"Y","body":tru)";
  // The bytes after the view turn "tru" into "true}", so a decoder reading too far would report a
  // second message, Y, instead of failing unnoticed.
  const std::string buffer = text + "e}" + std::string(100, ' ');
  EXPECT_EQ(describe(decode(std::string_view(buffer).substr(0, text.size()))),
            std::vector<std::string>{"Unhandled X null"});
}

TEST(PushFrame, OrderRejectedLineIsWrittenWithoutDebug) {
  // The comparison below is exact, and the debug setting is fixed for the process, so the test
  // cannot switch it off for itself.
  if (debug_enabled()) GTEST_SKIP() << "checks the line written without ORVANE_DEBUG";
  // The garbage piece and the ORDERS message whose body is an object are there to show that they
  // add nothing to standard error.
  const std::string frame =
      R"({"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
      R"("rejectReason":"No shares","symbol":"MSFT","orderCode":"C9"}}]}|garbage|{"type":"ORDERS","body":{}})";
  // Must exist before decoding starts, or a line written during decoding would be missed.
  orvane::testing::StderrCapture capture;
  DecodedFrame decoded = decode(frame);
  // The events are thrown away. Expanding is run so that the captured text covers both steps and
  // shows the rejection is written exactly once.
  for (PushMessage& m : decoded.messages) expand(std::move(m));
  EXPECT_EQ(capture.text(), "[ws] ORDER REJECTED: symbol=MSFT reason=No shares\n");
}

// A book message whose element does not read is reported as the whole message, and an
// unreadable piece drops only itself.
TEST(PushFrame, BookWithAnUnreadableElementStaysWhole) {
  // Five messages go in and four come out. The third has one element whose quantity is an object,
  // so both its elements are reported unread; the fourth is broken JSON after "extra" and
  // disappears. Order ids may be numbers or text, as 5 and "6" show.
  const std::string frame =
      R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":5,"instruments":{"MSFT":{},"AAPL":{}},"quantity":-3},)"
      R"({"orderId":"6","legs":[{"instrument":"X","price":1.5}]}]}|)"
      R"({"accountId":"A1","type":"POSITIONS","body":[{"uid":"p","positionKey":{"instrumentId":7},"quantity":2}]}|)"
      R"({"type":"POSITIONS","accountId":"A1","body":[{"quantity":1},{"quantity":{}}]}|)"
      R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":1}],"extra":[1,2,}|)"
      R"({"type":"SHORT_LOCATE_ORDER","accountId":"A1","body":[{"orderId":1}]})";
  // A fixed time keeps the result independent of the clock: the locate order at the end has no
  // creation time and would otherwise take the current one.
  DecodedFrame decoded = decode_frame(frame, {.now_ms = 0});
  EXPECT_EQ(describe(decoded),
            (std::vector<std::string>{"Orders", "Positions", R"(Unhandled POSITIONS [{"quantity":1},{"quantity":{}}])",
                                      "ShortLocateOrders"}));
}

}  // namespace
}  // namespace orvane::dxtrade
