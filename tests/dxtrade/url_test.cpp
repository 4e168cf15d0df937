/*
 * Checks the URL functions the DXtrade client relies on, mostly as tables of inputs with the exact
 * text expected. The first tests follow a base URL: its trailing slashes go, then it yields the
 * push-channel address and the host for the handshake. The later ones take an address apart,
 * resolve a redirect's Location against the URL it came from, and pass both URLs to same_origin.
 * That last answer decides whether the session cookie may travel on, so a change in how a redirect
 * is resolved can change who receives the cookie.
 */
#include "dxtrade/url.hpp"

#include <gtest/gtest.h>

namespace orvane::dxtrade {
namespace {

// A path is kept and only the run of slashes at the end goes. Input made of nothing but slashes
// shrinks to the empty string.
TEST(BaseUrl, TrailingSlashesAreRemoved) {
  EXPECT_EQ(trim_base_url("https://host/"), "https://host");
  EXPECT_EQ(trim_base_url("https://host///"), "https://host");
  EXPECT_EQ(trim_base_url("https://host/dx"), "https://host/dx");
  EXPECT_EQ(trim_base_url("///"), "");
}

// Escapes use uppercase hex and work byte by byte, so a two-byte UTF-8 letter becomes two escapes.
// A space becomes %20, not a plus, and an ampersand or equals sign inside a value cannot start
// another parameter.
TEST(QueryValue, KeepsUnreservedAndEncodesEveryOtherByte) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"ABCxyz019-._~", "ABCxyz019-._~"},
           {"A&accountId=X", "A%26accountId%3DX"},
           {"a b+c/d?e#f%", "a%20b%2Bc%2Fd%3Fe%23f%25"},
           {"BRK.B", "BRK.B"},
           {"\xC3\xA9", "%C3%A9"},  // é as UTF-8
           {std::string("\x00\x7f", 2), "%00%7F"},
           {"", ""},
       }) {
    EXPECT_EQ(query_value(c.in), c.out) << c.in;
  }
}

// The query is fixed text that does not depend on the base URL. Port and path survive, and only
// the scheme changes: https to wss, http to ws.
TEST(PushUrl, SchemesMapToWebSocketSchemes) {
  const std::string query =
      "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
      "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
      "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";
  EXPECT_EQ(push_channel_url("https://host:8443"), "wss://host:8443" + query);
  EXPECT_EQ(push_channel_url("http://host"), "ws://host" + query);
  EXPECT_EQ(push_channel_url("https://host/dx"), "wss://host/dx" + query);
}

TEST(PushHost, IsTheAuthorityOfTheBaseUrl) {
  struct Case {
    std::string base, host;
  };
  for (const Case& c : std::vector<Case>{
           {"https://host:8443", "host:8443"},
           {"http://host", "host"},
           {"https://host/dx/app", "host"},
           {"https://a://b/c", "a"},
           {"host.example/path", "host.example"},
           {"host.example", "host.example"},
       }) {
    EXPECT_EQ(push_host_header(c.base), c.host) << c.base;
  }
}

TEST(WsEndpoint, SplitsSchemeHostPortAndTarget) {
  auto plain = parse_ws_url("ws://127.0.0.1:8080/client/connector?x=1");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->tls);
  EXPECT_EQ(plain->host, "127.0.0.1");
  EXPECT_EQ(plain->port, "8080");
  EXPECT_EQ(plain->target, "/client/connector?x=1");

  // The brackets around an IPv6 address are dropped from host, and with no port in the URL the
  // port becomes "443", the default for wss.
  auto secure = parse_ws_url("wss://[::1]/a");
  ASSERT_TRUE(secure);
  EXPECT_TRUE(secure->tls);
  EXPECT_EQ(secure->host, "::1");
  EXPECT_EQ(secure->port, "443");

  // The reason argument is optional, as the calls above show. The three later URLs fail for a port
  // that is not all digits, an empty host and a space in the target.
  std::string reason;
  EXPECT_FALSE(parse_ws_url("host.example/client/connector", &reason));
  EXPECT_EQ(reason, "URL scheme not supported");
  EXPECT_FALSE(parse_ws_url("ws://host:80x/", &reason));
  EXPECT_FALSE(parse_ws_url("ws:///path", &reason));
  EXPECT_FALSE(parse_ws_url("ws://host/a b", &reason));
}

// A relative Location replaces the last path segment and drops the old query: "c" against /a/b?q
// gives /a/c. An http or https Location is turned into its WebSocket counterpart, and an empty one
// leads nowhere.
TEST(WsRedirect, ResolvesAbsoluteAndRelativeLocations) {
  EXPECT_EQ(resolve_ws_redirect("wss://h:1/a/b?q", "/c?d"), "wss://h:1/c?d");
  EXPECT_EQ(resolve_ws_redirect("wss://h:1/a/b?q", "c"), "wss://h:1/a/c");
  EXPECT_EQ(resolve_ws_redirect("ws://h/a", "https://other/x"), "wss://other/x");
  EXPECT_EQ(resolve_ws_redirect("ws://h/a", "http://other/x"), "ws://other/x");
  EXPECT_EQ(resolve_ws_redirect("ws://h/a", ""), std::nullopt);
}

// Whether the session cookie may go along to where a push-channel redirect leads.
TEST(WsRedirect, CookieGoesOnlyToTheSameOrigin) {
  struct Case {
    std::string from, location;
    bool same_origin;
  };
  for (const Case& c : std::vector<Case>{
           {"wss://h:8443/client/connector?x=1", "/client/connector?y=2", true},  // relative, absolute path
           {"wss://h:8443/client/connector", "connector2", true},                 // relative path
           {"wss://h:8443/a", "wss://H:8443/b", true},                            // host letter case
           {"wss://h/a", "https://h:443/b", true},                                // default port written out
           {"ws://h/a", "ws://h:80/b", true},                                     //
           {"ws://127.0.0.1:9000/a", "ws://localhost:9000/a", false},             // other host
           {"wss://h:8443/a", "wss://evil.example:8443/a", false},                //
           {"wss://h:8443/a", "//evil.example:8443/a", false},                    // scheme-relative
           {"ws://h:9000/a", "ws://h:9001/a", false},                             // other port
           {"wss://h/a", "wss://h:8443/a", false},                                //
           {"wss://h:8443/a", "ws://h:8443/a", false},                            // wss -> ws
           {"wss://h/a", "http://h/a", false},                                    //
           {"ws://h:8080/a", "wss://h:8080/a", false},                            // ws -> wss
           {"wss://h/a", "wss://h@evil.example/a", false},                        // user info is not the host
       }) {
    auto next = resolve_ws_redirect(c.from, c.location);
    ASSERT_TRUE(next) << c.location;
    EXPECT_EQ(same_origin(c.from, *next), c.same_origin) << c.from << " -> " << c.location;
  }
  // The same host is not enough when the schemes differ.
  EXPECT_FALSE(same_origin("ws://h/a", "ftp://h/a"));
}

// The rule the HTTP client follows too: where an http(s) Location leads, and whether the
// session cookie goes along.
TEST(Redirect, HttpLocationsAndTheCookieRule) {
  struct Case {
    std::string from, location, next;
    bool same_origin;
  };
  for (const Case& c : std::vector<Case>{
           {"https://h/a/b?q", "c?d", "https://h/a/c?d", true},          // relative path
           {"https://h/a/b?q", "?d", "https://h/a/b?d", true},           // query only
           {"https://h:8443/a", "/b", "https://h:8443/b", true},         // absolute path
           {"https://h/a", "HTTPS://H:443/b", "HTTPS://H:443/b", true},  // letter case, default port
           {"https://h/a", "//other/b", "https://other/b", false},       // other host
           {"http://127.0.0.1:80/a", "http://localhost/a", "http://localhost/a", false},
           {"http://h:9000/a", "http://h:9001/a", "http://h:9001/a", false},  // other port
           {"https://h/a", "http://h/a", "http://h/a", false},                // https -> http
           {"http://h/a", "https://h/a", "https://h/a", false},               // http -> https
           {"https://h/a", "ftp://h/a", "ftp://h/a", false},                  // a URL the client refuses
       }) {
    auto next = resolve_redirect(c.from, c.location);
    ASSERT_TRUE(next) << c.location;
    EXPECT_EQ(*next, c.next) << c.from << " -> " << c.location;
    EXPECT_EQ(same_origin(c.from, *next), c.same_origin) << c.from << " -> " << c.location;
  }
  EXPECT_EQ(resolve_redirect("https://h/a", ""), std::nullopt);
}

}  // namespace
}  // namespace orvane::dxtrade
