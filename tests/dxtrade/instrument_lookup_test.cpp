// Symbol search and instrument info: the suggestion reader, the addresses, and both
// operations against the sandbox platform, including answers that are not what they should be.

#include "dxtrade/instrument_lookup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/support/rest_fixture.hpp"

namespace orvane::dxtrade {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SymbolMatches, ReadFromTheSuggestionAnswer) {
  auto matches = read_symbol_matches(
      R"({"root":{"suggests":[{"id":1234,"name":"ABC","description":"ABC Corporation","type":"STOCK",)"
      R"("exchange":"EXCH","tickSize":0.01,"extra":[1]},{"id":"X-9","name":"XYZ"},{"id":null},)"
      R"({"id":true},{"id":{"a":[1, 2]}},{"id":1.5}]},"other":1})");
  ASSERT_TRUE(matches) << matches.error().display();
  ASSERT_EQ(matches->size(), 6u);
  EXPECT_EQ((*matches)[0], (SymbolMatch{.id = "1234",
                                        .name = "ABC",
                                        .description = "ABC Corporation",
                                        .type = "STOCK",
                                        .exchange = "EXCH",
                                        .tickSize = 0.01}));
  EXPECT_EQ((*matches)[1], (SymbolMatch{.id = "X-9", .name = "XYZ"}));
  EXPECT_EQ((*matches)[2], SymbolMatch{});
  EXPECT_EQ((*matches)[3].id, "true");
  EXPECT_EQ((*matches)[4].id, R"({"a":[1,2]})");
  EXPECT_EQ((*matches)[5].id, "1.5");
}

TEST(SymbolMatches, NoRootOrNoSuggestionsIsAnEmptyList) {
  for (const char* body : {"{}", R"({"root":null})", R"({"root":{}})", R"({"root":{"suggests":null}})",
                           R"({"root":{"suggests":[]}})", " {} \n"}) {
    auto matches = read_symbol_matches(body);
    ASSERT_TRUE(matches) << body << ": " << matches.error().display();
    EXPECT_TRUE(matches->empty()) << body;
  }
}

TEST(SymbolMatches, WrongTypesAndTrailingTextFailTheWholeAnswer) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"root":{"suggests":[{"name":"A"},{"tickSize":"0.01"}]}})",
       "root.suggests[1].tickSize: invalid type: string, expected a number"},
      {R"({"root":{"suggests":[{"name":5}]}})", "root.suggests[0].name: invalid type: integer `5`, expected a string"},
      {R"({"root":{"suggests":{}}})", "root.suggests: invalid type: object, expected an array"},
      {R"({"root":[]})", "root: invalid type: array, expected an object"},
      {"[]", "invalid type: array, expected an object"},
  };
  for (const auto& [body, problem] : cases) {
    auto matches = read_symbol_matches(body);
    ASSERT_FALSE(matches) << body;
    EXPECT_EQ(matches.error().kind(), ErrorKind::Io);
    EXPECT_EQ(matches.error().message(), std::string("Failed to read JSON: ") + problem);
  }
  for (const char* body : {R"({} {})", "{}x", "<html></html>", ""}) {
    auto matches = read_symbol_matches(body);
    ASSERT_FALSE(matches) << body;
    EXPECT_EQ(matches.error().kind(), ErrorKind::Io);
    EXPECT_THAT(matches.error().message(), StartsWith("Failed to read JSON: ")) << body;
  }
}

TEST(LookupUrls, FixedParametersAndEncodedValues) {
  EXPECT_EQ(search_symbols_url("https://h", "MSFT"),
            "https://h/api/suggest/multiasset?text=MSFT&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");
  EXPECT_EQ(instrument_info_url("https://h", "MSFT"),
            "https://h/api/instruments/info?symbol=MSFT&timezoneOffset=-300&withExDividends=true");
  EXPECT_EQ(search_symbols_url("https://h", "a b&c=d/é"),
            "https://h/api/suggest/multiasset?text=a%20b%26c%3Dd%2F%C3%A9&instrumentTypes=STOCK&instrumentTypes=ETF"
            "&groupBy=NONE");
  EXPECT_EQ(instrument_info_url("https://h", "BRK.B#1"),
            "https://h/api/instruments/info?symbol=BRK.B%231&timezoneOffset=-300&withExDividends=true");
}

sandbox::Scenario lookup_scenario() {
  sandbox::Scenario s = small_scenario();
  s.instruments = nlohmann::json::parse(R"([
    {"id": 1, "symbol": "AAA", "description": "Triple A Holdings", "type": "STOCK", "priceIncrement": 0.01,
     "quantityIncrement": 1, "open": true, "additionalFields": {"exchange": "XNAS", "EASY_TO_BORROW": "false"}},
    {"id": "E-2", "symbol": "AAB", "description": "AAB Index Fund", "type": "ETF"},
    {"id": 3, "symbol": "BAA", "description": "Baa Bonds and AA stuff", "type": "BOND"},
    {"id": 4, "symbol": "A&accountId=X", "description": "Odd symbol", "type": "STOCK"}
  ])");
  return s;
}

TEST(SearchSymbols, AsksForStocksAndEtfsAndReadsTheMatches) {
  auto platform = start_platform(lookup_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  auto matches = client->search_symbols("AA");
  ASSERT_TRUE(matches) << matches.error().display();
  expect_xhr_request(only_request(*platform, "/api/suggest/multiasset"), *client, "GET",
                     "/api/suggest/multiasset?text=AA&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE",
                     std::nullopt);
  // The bond matches by description but is no stock or ETF.
  ASSERT_EQ(matches->size(), 2u);
  EXPECT_EQ((*matches)[0], (SymbolMatch{.id = "1",
                                        .name = "AAA",
                                        .description = "Triple A Holdings",
                                        .type = "STOCK",
                                        .exchange = "XNAS",
                                        .tickSize = 0.01}));
  EXPECT_EQ((*matches)[1].id, "E-2");
  EXPECT_EQ((*matches)[1].exchange, std::nullopt);
}

TEST(InstrumentInfo, ReadsTheInstrumentStrictly) {
  auto platform = start_platform(lookup_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);
  auto info = client->instrument_info("AAA");
  ASSERT_TRUE(info) << info.error().display();
  expect_xhr_request(only_request(*platform, "/api/instruments/info"), *client, "GET",
                     "/api/instruments/info?symbol=AAA&timezoneOffset=-300&withExDividends=true", std::nullopt);
  EXPECT_EQ(info->id, "1");
  EXPECT_EQ(info->symbol, "AAA");
  EXPECT_EQ(info->quantityIncrement, 1.0);
  EXPECT_EQ(info->open, true);
  EXPECT_EQ(info->additionalFields,
            (std::map<std::string, std::string>{{"EASY_TO_BORROW", "false"}, {"exchange", "XNAS"}}));

  auto unknown = client->instrument_info("ZZZ");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "HTTP error: HTTP 404 from " + platform->base_url() +
                                           "/api/instruments/info?symbol=ZZZ&timezoneOffset=-300&withExDividends=true: "
                                           "{\"error\":\"Instrument not found\",\"symbol\":\"ZZZ\"}");
}

// Values that would change the query if inserted as they are arrive as one value.
TEST(LookupQueryValues, ReachThePlatformAsOneValue) {
  auto platform = start_platform(lookup_scenario());
  auto client = rest_client(*platform);
  ASSERT_TRUE(client);

  auto odd = client->instrument_info("A&accountId=X");
  ASSERT_TRUE(odd) << odd.error().display();
  EXPECT_EQ(odd->id, "4");
  EXPECT_EQ(platform->requests_to("/api/instruments/info").back().target,
            "/api/instruments/info?symbol=A%26accountId%3DX&timezoneOffset=-300&withExDividends=true");

  auto spaced = client->instrument_info("BRK B");
  ASSERT_FALSE(spaced);
  EXPECT_THAT(spaced.error().message(), HasSubstr(R"("symbol":"BRK B")"));
  EXPECT_EQ(platform->requests_to("/api/instruments/info").back().target,
            "/api/instruments/info?symbol=BRK%20B&timezoneOffset=-300&withExDividends=true");

  auto search = client->search_symbols("Zürich &groupBy=ALL");
  ASSERT_TRUE(search) << search.error().display();
  EXPECT_TRUE(search->empty());
  EXPECT_EQ(platform->requests_to("/api/suggest/multiasset").back().target,
            "/api/suggest/multiasset?text=Z%C3%BCrich%20%26groupBy%3DALL&instrumentTypes=STOCK"
            "&instrumentTypes=ETF&groupBy=NONE");
}

// Every way an answer can go wrong ends in an error of the stated kind and text.
TEST(LookupFailures, BadAnswersBecomeErrors) {
  Timings timings = fast_timings();
  timings.http_deadline = std::chrono::milliseconds(400);
  auto platform = start_platform(lookup_scenario());
  auto client = rest_client(*platform, {.timings = timings});
  ASSERT_TRUE(client);
  const std::string info_url =
      platform->base_url() + "/api/instruments/info?symbol=AAA&timezoneOffset=-300&withExDividends=true";

  struct Case {
    std::string name;
    sandbox::Reaction reaction;
    ErrorKind kind;
    std::string message;  // exact, or a prefix when `prefix_only`
    bool prefix_only = false;
  };
  const Case cases[] = {
      {"strict member of the wrong type",
       {.body = R"({"symbol":"AAA","precision":"2"})"},
       ErrorKind::Io,
       "Failed to read JSON: precision: invalid type: string, expected a 32-bit integer"},
      {"map value that is no text",
       {.body = R"({"additionalFields":{"EASY_TO_BORROW":true}})"},
       ErrorKind::Io,
       "Failed to read JSON: additionalFields.EASY_TO_BORROW: invalid type: boolean, expected a string"},
      {"HTML page",
       {.body = "<html><body>Maintenance</body></html>", .content_type = "text/html"},
       ErrorKind::Io,
       "Failed to read JSON: ",
       true},
      {"empty body", {.body = ""}, ErrorKind::Io, "Failed to read JSON: ", true},
      {"trailing text", {.body = R"({"symbol":"AAA"} {"symbol":"B"})"}, ErrorKind::Io, "Failed to read JSON: ", true},
      {"server error with a body",
       {.status = 500, .body = "upstream exploded"},
       ErrorKind::Http,
       "HTTP 500 from " + info_url + ": upstream exploded"},
      {"dropped connection", {.close_connection = true}, ErrorKind::Http, "", true},
      {"answer after the deadline", {.body = "{}", .delay_ms = 1500}, ErrorKind::Http, "", true},
  };
  for (const Case& c : cases) {
    platform->set_reaction("GET /api/instruments/info", c.reaction);
    auto info = client->instrument_info("AAA");
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error().kind(), c.kind) << c.name << ": " << info.error().display();
    if (c.prefix_only) {
      EXPECT_THAT(info.error().message(), StartsWith(c.message)) << c.name;
      EXPECT_GT(info.error().message().size(), c.message.size()) << c.name;  // with the reader's or client's text
    } else {
      EXPECT_EQ(info.error().message(), c.message) << c.name;
    }
  }
  // The same answers to a search.
  platform->set_reaction("GET /api/suggest/multiasset", {.body = "<html>"});
  auto search = client->search_symbols("AAA");
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().kind(), ErrorKind::Io);
  platform->set_reaction("GET /api/suggest/multiasset", {.close_connection = true});
  search = client->search_symbols("AAA");
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().kind(), ErrorKind::Http);
}

TEST(LookupFailures, TimeoutAndDropNameTheTransportFailure) {
  Timings timings = fast_timings();
  timings.http_deadline = std::chrono::milliseconds(300);
  auto platform = start_platform(lookup_scenario());
  auto client = rest_client(*platform, {.timings = timings});
  ASSERT_TRUE(client);
  platform->set_reaction("GET /api/instruments/info", {.body = "{}", .delay_ms = 1500});
  auto late = client->instrument_info("AAA");
  ASSERT_FALSE(late);
  EXPECT_THAT(late.error().message(), HasSubstr("timed out"));
  platform->set_reaction("GET /api/instruments/info", {.close_connection = true});
  auto dropped = client->instrument_info("AAA");
  ASSERT_FALSE(dropped);
  EXPECT_THAT(dropped.error().message(), HasSubstr("Empty reply from server"));
}

}  // namespace
}  // namespace orvane::dxtrade
