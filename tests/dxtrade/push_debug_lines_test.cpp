// The "[ws]" lines written while decoding and expanding frames with ORVANE_DEBUG set.
// Each test runs itself in a child process with debug lines on (see push_test_support.hpp).

#include <gtest/gtest.h>

#include <string>

#include "dxtrade/push_message.hpp"
#include "dxtrade/push_test_support.hpp"
#include "dxtrade/push_test_support_messages.hpp"

namespace orvane::dxtrade {
namespace {

using orvane::testing::envelope;

// Decodes the whole frame, then expands message by message, as the push reader does;
// returns everything written to standard error.
std::string lines_of(const std::string& frame) {
  // Must exist before decoding starts, so that the lines of both stages land in the same text.
  orvane::testing::StderrCapture capture;
  // The whole frame is decoded before anything is expanded. This puts the "Got message" lines of
  // all its envelopes first; expanding inside a decoding loop would interleave them with the
  // "Unhandled" ones.
  DecodedFrame decoded = orvane::testing::decode(frame);
  // Called only for the lines it writes, so the returned events are dropped. Each message is moved
  // from, which is fine because decoded isn't used again.
  for (PushMessage& m : decoded.messages) expand(std::move(m));
  // Read after the loop, so that the lines written by expand are included.
  return capture.text();
}

// Pairs one raw frame with the complete text expected for it. The comparison is exact: a missing,
// extra or reordered line fails the case, and so does a lost newline at the end.
struct LineCase {
  std::string frame;
  std::string lines;
};

// Taking the array by reference lets N be deduced and keeps the range-for working; as a plain
// parameter the array would decay to a pointer. Each test can therefore list as many cases as it
// likes.
template <std::size_t N>
void check(const LineCase (&cases)[N]) {
  // EXPECT lets the remaining cases run after a mismatch. The frame is cut to 200 characters in
  // the failure message, since some frames here are over 400 long.
  for (const LineCase& c : cases) EXPECT_EQ(lines_of(c.frame), c.lines) << c.frame.substr(0, 200);
}

// Parts are separated by "|". An id at the front, and a number at the front or after that id, are
// consumed without a line: id|1|X reports only X. A "|" inside a JSON string also splits the
// envelope, so pieces are joined again until they parse: "a|b" survives when the closing brace
// arrives. Type names are case-sensitive, which leaves "orders" unhandled.
TEST(PushDebugLines, FramingLines) {
  // Has to come before the checks, because without debug lines the captured text would not match.
  ORVANE_EXPECT_DEBUG_PROCESS();
  // The same text is used in two roles: silent as the first part of a frame, but reported as a
  // 36-character non-JSON part when it comes second.
  const std::string id = "0f8e3c2a-1b2c-4d5e-8f90-123456789abc";
  // The account is printed as JSON, so a text id keeps its quotes ("A-1") and a number has none
  // (12345). Bodies are printed compact: the spaces in {"a": [1, 2.5]} are gone from the expected
  // line.
  const LineCase cases[] = {
      {id + "|1|X", "[ws] Non-JSON frame part (1 chars): X\n"},
      {id + "|" + id, "[ws] Non-JSON frame part (36 chars): " + id + "\n"},
      {R"({"accountId":1})", "[ws] Failed to parse envelope: missing field `type` | raw: {\"accountId\":1}\n"},
      {"5|" + envelope("X", R"({"a": [1, 2.5]})", "12345"),
       "[ws] Got message type=X accountId=12345\n"
       "[ws] Unhandled message type=X body={\"a\":[1,2.5]}\n"},
      {envelope("orders", "[]", R"("A-1")"),
       "[ws] Got message type=orders accountId=\"A-1\"\n[ws] Unhandled message type=orders body=[]\n"},
      {envelope("X"), "[ws] Got message type=X accountId=null\n[ws] Unhandled message type=X body=null\n"},
      // Every Got line of a frame comes before the Unhandled lines of its messages.
      {envelope("A") + "|" + envelope("B"),
       "[ws] Got message type=A accountId=null\n[ws] Got message type=B accountId=null\n"
       "[ws] Unhandled message type=A body=null\n[ws] Unhandled message type=B body=null\n"},
      // A failed join reports the original piece only.
      {R"({"type":"X","body":"a|b)",
       "[ws] Failed to parse envelope: A string is opened, but never closed. | raw: {\"type\":\"X\",\"body\":\"a\n"
       "[ws] Non-JSON frame part (1 chars): b\n"},
      {R"({"type":"X","body":"a|b"})",
       "[ws] Got message type=X accountId=null\n"
       "[ws] Unhandled message type=X body=\"a|b\"\n"},
  };
  check(cases);
}

// There are two limits: 300 characters for the raw text of an envelope that fails to parse, and
// 200 for a non-JSON part or an unhandled body.
TEST(PushDebugLines, LongTextsAreCut) {
  ORVANE_EXPECT_DEBUG_PROCESS();
  // 400 characters is longer than either limit, so the cut shows in every line built from it.
  const std::string long_text(400, 'z');
  // The opening brace makes the part count as an attempted envelope, which selects the parse
  // failure line. The same letters without it are reported as a non-JSON part.
  const std::string broken = "{" + long_text;
  // Characters, not bytes: each "é" is two bytes.
  std::string accents;
  // 250 characters make 500 bytes. The reported count is in bytes, "(500 chars)", while the cut
  // keeps 200 characters, which is 400 bytes. A cut at 200 bytes would leave only 100 of them.
  for (int i = 0; i < 250; ++i) accents += "\xc3\xa9";
  // The limit for an unhandled body applies to its JSON text, including the opening quote. That is
  // why only 199 letters are left, and why the closing quote is missing.
  const LineCase cases[] = {
      {broken,
       "[ws] Failed to parse envelope: The JSON document has an improper structure: missing or "
       "superfluous commas, braces, missing keys, etc. | raw: " +
           broken.substr(0, 300) + "\n"},
      {long_text, "[ws] Non-JSON frame part (400 chars): " + long_text.substr(0, 200) + "\n"},
      {accents, "[ws] Non-JSON frame part (500 chars): " + accents.substr(0, 400) + "\n"},
      {envelope("X", "\"" + long_text + "\""),
       "[ws] Got message type=X accountId=null\n[ws] Unhandled message type=X body=\"" + long_text.substr(0, 199) +
           "\n"},
  };
  check(cases);
}

// The lines of each catalogue row, and the Unhandled line that follows a body failure.
TEST(PushDebugLines, CatalogueRowLines) {
  // A failure line names the place of the bad value as a path from the body's root: [0].version is
  // a member of the first array element, and allMetrics.equity a nested member. When the body
  // itself has the wrong type, the path is left out.
  ORVANE_EXPECT_DEBUG_PROCESS();
  // A std::string, not a literal, so that the + in the rows below has a string on its left; two
  // literals can't be added. Each row supplies the type and the account.
  const std::string got = "[ws] Got message type=";
  // A row's lines keep a fixed order: the envelope, then the raw body for the types that print it
  // (ORDERS, POSITIONS and the SHORT_LOCATE order, quote, status and request), then the failure,
  // and last the unhandled line from expand. The raw body is written before parsing, so it's there
  // for bad bodies too. Wording differs by type: RUZI_DEFAULT_BROKERAGE_ROUTING and USER_SETTINGS
  // say "Failed to parse" without "body", and SHORT_LOCATE_STATUS says "Failed to convert" and
  // gives no path.
  const LineCase cases[] = {
      {envelope("ACCOUNTS", R"({"availableAccounts":null})"),
       got + "ACCOUNTS accountId=null\n"
             "[ws] Failed to parse ACCOUNTS body: availableAccounts: invalid type: null, expected an array\n"
             "[ws] Unhandled message type=ACCOUNTS body={\"availableAccounts\":null}\n"},
      {envelope("ACCOUNT_SWITCHED", R"({"accountId":"B-2"})"),
       got + "ACCOUNT_SWITCHED accountId=null\n[ws] ACCOUNT_SWITCHED to B-2\n"},
      {envelope("ACCOUNT_METRICS", R"({"allMetrics":{"equity":"x"}})"),
       got + "ACCOUNT_METRICS accountId=null\n"
             "[ws] Failed to parse ACCOUNT_METRICS body: allMetrics.equity: invalid type: string, expected a "
             "number\n"
             "[ws] Unhandled message type=ACCOUNT_METRICS body={\"allMetrics\":{\"equity\":\"x\"}}\n"},
      // Without balances: Unhandled, but no failure line.
      {envelope("ACCOUNT_METRICS", "{}"),
       got + "ACCOUNT_METRICS accountId=null\n[ws] Unhandled message type=ACCOUNT_METRICS body={}\n"},
      {envelope("ORDERS", "{}", "7"), got +
                                          "ORDERS accountId=7\n[ws] ORDERS raw body: {}\n"
                                          "[ws] Failed to parse ORDERS body: invalid type: object, expected an array\n"
                                          "[ws] Unhandled message type=ORDERS body={}\n"},
      {envelope("ORDERS", R"([ {"version":"3"} ])"),
       got + "ORDERS accountId=null\n[ws] ORDERS raw body: [{\"version\":\"3\"}]\n"
             "[ws] Failed to parse ORDERS body: [0].version: invalid type: string, expected a 64-bit integer\n"
             "[ws] Unhandled message type=ORDERS body=[{\"version\":\"3\"}]\n"},
      {envelope("ORDERS", "[]"), got + "ORDERS accountId=null\n[ws] ORDERS raw body: []\n"},
      {envelope("POSITIONS", "[{\"quantity\":\"1\"}]"),
       got + "POSITIONS accountId=null\n[ws] POSITIONS raw body: [{\"quantity\":\"1\"}]\n"
             "[ws] Failed to parse POSITIONS body: [0].quantity: invalid type: string, expected a number\n"
             "[ws] Unhandled message type=POSITIONS body=[{\"quantity\":\"1\"}]\n"},
      {envelope("QUOTE", "{}"), got + "QUOTE accountId=null\n"
                                      "[ws] Failed to parse QUOTE body: invalid type: object, expected an array\n"
                                      "[ws] Unhandled message type=QUOTE body={}\n"},
      {envelope("TRADE", R"([{"volume":"5"}])"),
       got + "TRADE accountId=null\n"
             "[ws] Failed to parse TRADE body: [0].volume: invalid type: string, expected a 64-bit integer\n"
             "[ws] Unhandled message type=TRADE body=[{\"volume\":\"5\"}]\n"},
      {envelope("SUMMARY", R"([{"dayHigh":"1"}])"),
       got + "SUMMARY accountId=null\n"
             "[ws] Failed to parse SUMMARY body: [0].dayHigh: invalid type: string, expected a number\n"
             "[ws] Unhandled message type=SUMMARY body=[{\"dayHigh\":\"1\"}]\n"},
      {envelope("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":null})"),
       got + "SHORT_LOCATE_DESTINATIONS accountId=null\n"
             "[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: destinationCodes: invalid type: null, "
             "expected an array\n"
             "[ws] Unhandled message type=SHORT_LOCATE_DESTINATIONS body={\"destinationCodes\":null}\n"},
      {envelope("SHORT_LOCATE_ORDER", R"([{"symbol":null}])"),
       got + "SHORT_LOCATE_ORDER accountId=null\n[ws] SHORT_LOCATE_ORDER raw body: [{\"symbol\":null}]\n"
             "[ws] Failed to parse SHORT_LOCATE_ORDER body: [0].symbol: invalid type: null, expected a string\n"
             "[ws] Unhandled message type=SHORT_LOCATE_ORDER body=[{\"symbol\":null}]\n"},
      {envelope("SHORT_LOCATE_QUOTE", R"({"id":7})"),
       got + "SHORT_LOCATE_QUOTE accountId=null\n[ws] SHORT_LOCATE_QUOTE raw body: {\"id\":7}\n"
             "[ws] Failed to parse SHORT_LOCATE_QUOTE body: id: invalid type: integer `7`, expected a string\n"
             "[ws] Unhandled message type=SHORT_LOCATE_QUOTE body={\"id\":7}\n"},
      {envelope("SHORT_LOCATE_STATUS", R"({"status":"FILLED"})"),
       got + "SHORT_LOCATE_STATUS accountId=null\n[ws] SHORT_LOCATE_STATUS raw body: {\"status\":\"FILLED\"}\n"
             "[ws] Failed to convert SHORT_LOCATE_STATUS body to ShortLocateRequest\n"
             "[ws] Unhandled message type=SHORT_LOCATE_STATUS body={\"status\":\"FILLED\"}\n"},
      {envelope("SHORT_LOCATE_REQUEST", R"({"id":"L1"})"),
       got + "SHORT_LOCATE_REQUEST accountId=null\n[ws] SHORT_LOCATE_REQUEST raw body: {\"id\":\"L1\"}\n"},
      {envelope("INSTRUMENTS", R"([{"additionalFields":{"a":1}}])"),
       got + "INSTRUMENTS accountId=null\n"
             "[ws] Failed to parse INSTRUMENTS body: [0].additionalFields.a: invalid type: integer `1`, expected "
             "a string\n"
             "[ws] Unhandled message type=INSTRUMENTS body=[{\"additionalFields\":{\"a\":1}}]\n"},
      {envelope("RUZI_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"1234":{"STOCK":"SMART"}}})"),
       got + "RUZI_DEFAULT_BROKERAGE_ROUTING accountId=null\n"
             "[ws] DEFAULT_ROUTES: {\"1234\": {\"STOCK\": \"SMART\"}}\n"},
      {envelope("RUZI_DEFAULT_BROKERAGE_ROUTING", "{}"),
       got + "RUZI_DEFAULT_BROKERAGE_ROUTING accountId=null\n"
             "[ws] Failed to parse RUZI_DEFAULT_BROKERAGE_ROUTING: missing field `defaultRoutes`\n"
             "[ws] Unhandled message type=RUZI_DEFAULT_BROKERAGE_ROUTING body={}\n"},
      {envelope("USER_SETTINGS", R"({"settings":{"a":"1","b":"2"}})"),
       got + "USER_SETTINGS accountId=null\n[ws] USER_SETTINGS: 2 keys\n"},
      {envelope("USER_SETTINGS", R"({"settings":{"a":1}})"),
       got + "USER_SETTINGS accountId=null\n"
             "[ws] Failed to parse USER_SETTINGS: settings.a: invalid type: integer `1`, expected a string\n"
             "[ws] Unhandled message type=USER_SETTINGS body={\"settings\":{\"a\":1}}\n"},
      {envelope("LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1}]}])"),
       got + "LADDER accountId=null\n"
             "[ws] Failed to parse LADDER body: [0].bids[0]: missing field `size`\n"
             "[ws] Unhandled message type=LADDER body=[{\"orderBookSymbol\":{\"symbol\":\"A\",\"modelFilter\":"
             "\"ORDER\"},\"bids\":[{\"price\":1}]}]\n"},
      {envelope("TIME_AND_SALE", R"([{"symbol":"A","list":[{"price":1,"size":2}]}])"),
       got + "TIME_AND_SALE accountId=null\n"
             "[ws] Failed to parse TIME_AND_SALE body: [0].list[0]: missing field `time`\n"
             "[ws] Unhandled message type=TIME_AND_SALE body=[{\"symbol\":\"A\",\"list\":[{\"price\":1,"
             "\"size\":2}]}]\n"},
      {envelope("MESSAGE", R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
                           R"("rejectReason":"","symbol":"A"}}])"),
       got + "MESSAGE accountId=null\n[ws] Unhandled message type=MESSAGE body=[{\"messageCategory\":"
             "\"TRADE_LOG\",\"parametersTO\":{\"orderStatus\":\"REJECTED\",\"rejectReason\":\"\",\"symbol\":"
             "\"A\"}}]\n"},
      {envelope("MESSAGE", R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
                           R"("rejectReason":"Too big","symbol":"A"}}])"),
       got + "MESSAGE accountId=null\n[ws] ORDER REJECTED: symbol=A reason=Too big\n"},
  };
  // Rows that decode end without an unhandled line; some add a summary, such as "2 keys" for
  // USER_SETTINGS. A MESSAGE whose only rejection has an empty reason is unhandled without a
  // failure line, because nothing in it was malformed. Expected bodies must be written compact
  // even where the frame has spaces, as in the ORDERS row with the text version.
  check(cases);
}

}  // namespace
}  // namespace orvane::dxtrade
