#pragma once
// The desktop-browser profile the connector presents to the platform: the user agent and
// the ordered header sets of page navigation and of the web client's XHR requests.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::dxtrade {

// Ordered request headers (name, value); names keep the casing shown here.
using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36";
inline constexpr std::string_view kSecChUa = R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
inline constexpr std::string_view kSecChUaMobile = "?0";
inline constexpr std::string_view kSecChUaPlatform = R"("Linux")";
inline constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.9";
inline constexpr std::string_view kAcceptEncoding = "gzip, deflate, br, zstd";
inline constexpr std::string_view kJsonContentType = "application/json; charset=UTF-8";

// The 11 headers of the start-page GET, as a browser navigating to it sends them.
Headers navigation_headers();

// What an XHR request carries besides the fixed profile.
struct XhrValues {
  std::string_view base_url;  // trimmed
  std::string_view cookie;    // the jar's Cookie value for the request
  // Absent for the login POST; the empty text is still sent as an empty header.
  const std::string* csrf_token = nullptr;
  // Absent for the login POST and the account switch.
  const std::string* tracking_id = nullptr;
};

// The XHR header set: 16 headers with both the CSRF token and the tracking id, 15 without
// the tracking id (account switch), 14 without either (login).
Headers xhr_header_set(const XhrValues& values);

// The settings PUT sends only these three: Content-Type, X-CSRF-Token, Cookie.
Headers settings_put_headers(std::string_view csrf_token, std::string_view cookie);

}  // namespace orvane::dxtrade
