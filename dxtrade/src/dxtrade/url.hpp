#pragma once
// URL texts of the DXtrade connector: the trimmed base URL, query-value encoding, the
// push-channel address derived from the base URL, URL splitting and the redirect rule.
// Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::dxtrade {

// The configured base URL with every trailing "/" removed ("https://host//" -> "https://host").
std::string trim_base_url(std::string_view base_url);

// A value for a URL query string, RFC 3986 percent-encoded: unreserved characters
// (A-Z a-z 0-9 - . _ ~) stay, every other byte of the UTF-8 text becomes %XX (upper-case hex).
// Every value the connector puts into a query string goes through here, so an id or a
// symbol such as "A&accountId=X" can never add or change query parameters.
std::string query_value(std::string_view value);

// "https://" -> "wss://", then "http://" -> "ws://", followed by the connector path and the
// fixed Atmosphere query (tracking id "0").
std::string push_channel_url(std::string_view trimmed_base_url);

// The Host header of the push-channel handshake: the authority of the base URL (text after
// the first "://" up to the next "/" or "://"); without "://", the text before the first "/".
std::string push_host_header(std::string_view trimmed_base_url);

// An http(s):// or ws(s):// URL split for connecting.
struct Endpoint {
  std::string scheme;  // "http", "https", "ws" or "wss", in lower case
  bool tls = false;    // https or wss
  std::string host;    // without brackets for IPv6 literals; used for DNS, SNI and verification
  std::string port;    // explicit port, or "80" / "443"
  std::string target;  // path and query, at least "/"

  // The Host header: the host (IPv6 literals in brackets), and ":port" unless the port is
  // the scheme's default.
  std::string host_header() const;
};
using WsEndpoint = Endpoint;

// Fails with a short reason when the URL is not http, https, ws or wss with a host.
std::optional<Endpoint> parse_url(std::string_view url, std::string* reason = nullptr);

// The same for ws:// and wss:// only ("URL scheme not supported" for any other).
std::optional<WsEndpoint> parse_ws_url(std::string_view url, std::string* reason = nullptr);

// The redirect rule shared by the HTTP client and the push channel.
//
// Resolves a redirect's Location against the URL that answered: a Location with a scheme
// is taken as it is, "//authority/path" keeps the scheme, "/path" keeps scheme and
// authority, and any other text is a path relative to the directory of the current path.
// Empty when the Location is empty.
std::optional<std::string> resolve_redirect(std::string_view current_url, std::string_view location);

// Whether two URLs name the same origin: same scheme, same host (letter case aside) and
// same port (80 / 443 when none is written). A URL that does not parse shares no origin.
// A request that follows a redirect carries the session cookie only when it goes to the
// origin of the first request: another host, another port or another scheme (https -> http
// included) gets no Cookie header.
bool same_origin(std::string_view a, std::string_view b);

// resolve_redirect for the push channel: an http:// or https:// result becomes ws:// or
// wss://.
std::optional<std::string> resolve_ws_redirect(std::string_view current_url, std::string_view location);

}  // namespace orvane::dxtrade
