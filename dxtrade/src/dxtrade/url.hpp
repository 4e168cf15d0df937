#pragma once
// URL texts of the DXtrade connector: the trimmed base URL, query-value encoding, and the
// push-channel address derived from the base URL. Pure functions.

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

// A ws:// or wss:// URL split for connecting.
struct WsEndpoint {
  bool tls = false;
  std::string host;    // without brackets for IPv6 literals; used for DNS, SNI and verification
  std::string port;    // explicit port, or "80" / "443"
  std::string target;  // path and query, at least "/"
};

// Fails with a short reason when the URL is not ws:// or wss:// with a host.
std::optional<WsEndpoint> parse_ws_url(std::string_view url, std::string* reason = nullptr);

// Resolves a redirect Location against the URL it answered: absolute ws/wss/http/https
// URLs are taken (http -> ws, https -> wss), "/path" keeps scheme and authority.
std::optional<std::string> resolve_ws_redirect(std::string_view current_url, std::string_view location);

// Whether two ws:// or wss:// URLs name the same origin: same scheme, same host (letter case
// aside) and same port (80 / 443 when none is written). A URL that does not parse shares no
// origin. The push channel's session cookie goes only to the origin it was opened for.
bool same_ws_origin(std::string_view a, std::string_view b);

}  // namespace orvane::dxtrade
