#include "dxtrade/login.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/support/dx_fixture.hpp"

namespace orvane::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testing;

TEST(LoginBody, IsCompactWithPasswordFirstAndEscaped) {
  EXPECT_EQ(login_body({"u", "p"}), R"({"password":"p","username":"u"})");
  EXPECT_EQ(login_body({"a\"b", "c\\d\n\x01"}), R"({"password":"c\\d\n\u0001","username":"a\"b"})");
  EXPECT_EQ(login_body({"", ""}), R"({"password":"","username":""})");
}

TEST(LoginAnswer, OnlyTheBooleanTrueSucceeds) {
  struct Case {
    const char* json;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"loginInfoTO":{"successful":true}})", true},
           {R"({"loginInfoTO":{"successful":true,"x":1},"y":2})", true},
           {R"({"loginInfoTO":{"successful":false}})", false},
           {R"({"loginInfoTO":{"successful":"true"}})", false},
           {R"({"loginInfoTO":{"successful":1}})", false},
           {R"({"loginInfoTO":{"successful":null}})", false},
           {R"({"loginInfoTO":{}})", false},
           {R"({"loginInfoTO":[true]})", false},
           {R"({"successful":true})", false},
           {R"([{"loginInfoTO":{"successful":true}}])", false},
           {R"(true)", false},
       }) {
    EXPECT_EQ(login_succeeded(nlohmann::json::parse(c.json)), c.ok) << c.json;
  }
}

const std::vector<std::string> kNavigationWire = {"Host",
                                                  "User-Agent",
                                                  "Accept",
                                                  "Accept-Language",
                                                  "Accept-Encoding",
                                                  "Sec-CH-UA",
                                                  "Sec-CH-UA-Mobile",
                                                  "Sec-CH-UA-Platform",
                                                  "Sec-Fetch-Dest",
                                                  "Sec-Fetch-Mode",
                                                  "Sec-Fetch-Site",
                                                  "Sec-Fetch-User",
                                                  "Upgrade-Insecure-Requests"};
const std::vector<std::string> kLoginWire = {"Host",
                                             "User-Agent",
                                             "Content-Type",
                                             "Accept",
                                             "Accept-Language",
                                             "Accept-Encoding",
                                             "X-Requested-With",
                                             "Sec-CH-UA",
                                             "Sec-CH-UA-Mobile",
                                             "Sec-CH-UA-Platform",
                                             "Sec-Fetch-Dest",
                                             "Sec-Fetch-Mode",
                                             "Sec-Fetch-Site",
                                             "Origin",
                                             "Referer",
                                             "Cookie",
                                             "Content-Length"};

TEST(Login, SendsTheBrowserRequestsAndCollectsCookiesAndToken) {
  auto platform = start_platform();
  CountingLoader creds{trader()};
  auto session = login(platform->base_url(), creds.loader(), client_options(*platform));
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(*creds.calls, 1);

  auto requests = platform->requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& page = requests[0];
  EXPECT_EQ(page.method, "GET");
  EXPECT_EQ(page.target, "/");
  EXPECT_EQ(header_names(page), kNavigationWire);
  EXPECT_EQ(only_header(page, "User-Agent"),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36");
  EXPECT_EQ(only_header(page, "Accept-Encoding"), "gzip, deflate, br, zstd");

  const auto& post = requests[1];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/api/auth/login");
  EXPECT_EQ(header_names(post), kLoginWire);
  EXPECT_EQ(post.body, R"({"password":"p\"w\\1","username":"trader"})");
  EXPECT_EQ(only_header(post, "Origin"), platform->base_url());
  EXPECT_EQ(only_header(post, "Referer"), platform->base_url() + "/");
  // The start page's two cookies go back on the login request.
  std::string cookie = only_header(post, "Cookie");
  EXPECT_THAT(cookie, HasSubstr("JSESSIONID="));
  EXPECT_THAT(cookie, HasSubstr("dx_locale=en_US"));

  // The login answer's session cookie joins the map; the token came from the page.
  const std::string jar = session->http->cookie_header(platform->base_url() + "/");
  EXPECT_TRUE(cookie_named(jar, "SESSION"));
  EXPECT_TRUE(cookie_named(jar, "JSESSIONID"));
  EXPECT_EQ(session->csrf_token.size(), 36u);
}

TEST(Login, MissingCredentialsStopBeforeAnyRequest) {
  auto platform = start_platform();
  CountingLoader creds{fail(CoreError::config("Failed to load credentials: none"))};
  auto session = login(platform->base_url(), creds.loader(), client_options(*platform));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(), "config error: Failed to load credentials: none");
  EXPECT_TRUE(platform->requests().empty());
}

TEST(Login, PageWithoutTokenStillLogsIn) {
  auto platform = start_platform();
  platform->set_reaction("GET /", {.status = 200, .body = "<html>no token</html>", .content_type = "text/html"});
  platform->set_reaction("POST /api/auth/login", {.status = 200, .body = R"({"loginInfoTO":{"successful":true}})"});
  auto session = login(platform->base_url(), CountingLoader{trader()}.loader(), client_options(*platform));
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->csrf_token, "");
  // Nothing was set, yet the Cookie header goes out, empty.
  auto post = platform->requests_to("/api/auth/login");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(only_header(post[0], "Cookie"), "");
}

TEST(Login, FailuresEndWithTheirErrors) {
  struct Case {
    std::string route;
    sandbox::Reaction reaction;
    ErrorKind kind;
    std::string message;  // "{url}" stands for the platform's base URL
    bool prefix_only = false;
  };
  std::vector<Case> cases = {
      {"POST /api/auth/login",
       {.status = 401, .body = "Unauthorized"},
       ErrorKind::Http,
       "HTTP 401 from {url}/api/auth/login: Unauthorized"},
      {"POST /api/auth/login",
       {.status = 500, .body = "<html><body>Internal error</body></html>", .content_type = "text/html"},
       ErrorKind::Http,
       "HTTP 500 from {url}/api/auth/login: <html><body>Internal error</body></html>"},
      {"GET /", {.status = 503, .body = "maintenance"}, ErrorKind::Http, "HTTP 503 from {url}/: maintenance"},
      {"POST /api/auth/login",
       {.status = 200, .body = "<html>login</html>"},
       ErrorKind::Io,
       "Failed to read JSON: ",
       true},
      {"POST /api/auth/login",
       {.status = 200, .body = R"({"loginInfoTO":{"successful":true}} x)"},
       ErrorKind::Io,
       "Failed to read JSON: ",
       true},
      {"POST /api/auth/login",
       {.status = 200, .body = R"({"loginInfoTO":{"successful":"true"}})"},
       ErrorKind::Login,
       "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": \"true\"\n  }\n}"},
      {"POST /api/auth/login",
       {.status = 200, .body = "[1,{\"b\":null}]"},
       ErrorKind::Login,
       "Login failed: [\n  1,\n  {\n    \"b\": null\n  }\n]"},
  };
  for (const Case& c : cases) {
    auto platform = start_platform();
    platform->set_reaction(c.route, c.reaction);
    auto session = login(platform->base_url(), CountingLoader{trader()}.loader(), client_options(*platform));
    ASSERT_FALSE(session) << c.message;
    std::string expected = c.message;
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, platform->base_url());
    EXPECT_EQ(session.error().kind(), c.kind) << expected;
    if (c.prefix_only) {
      EXPECT_THAT(session.error().message(), StartsWith(expected));
    } else {
      EXPECT_EQ(session.error().message(), expected);
    }
  }
}

TEST(Login, WrongPasswordShowsThePlatformAnswer) {
  auto platform = start_platform();
  auto session =
      login(platform->base_url(), CountingLoader{Credentials{"trader", "nope"}}.loader(), client_options(*platform));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(),
            "login failed: Login failed: {\n  \"loginInfoTO\": {\n    \"message\": \"Invalid username or password\",\n"
            "    \"successful\": false\n  }\n}");
}

}  // namespace
}  // namespace orvane::dxtrade
