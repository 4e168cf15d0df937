#include "dxtrade/headers.hpp"

namespace orvane::dxtrade {

namespace {
std::pair<std::string, std::string> h(std::string_view name, std::string_view value) {
  return {std::string(name), std::string(value)};
}
}  // namespace

Headers navigation_headers() {
  return {
      h("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"),
      h("Accept-Language", kAcceptLanguage),
      h("Accept-Encoding", kAcceptEncoding),
      h("Sec-CH-UA", kSecChUa),
      h("Sec-CH-UA-Mobile", kSecChUaMobile),
      h("Sec-CH-UA-Platform", kSecChUaPlatform),
      h("Sec-Fetch-Dest", "document"),
      h("Sec-Fetch-Mode", "navigate"),
      h("Sec-Fetch-Site", "none"),
      h("Sec-Fetch-User", "?1"),
      h("Upgrade-Insecure-Requests", "1"),
  };
}

Headers xhr_header_set(const XhrValues& v) {
  Headers out;
  out.reserve(16);
  out.push_back(h("Content-Type", kJsonContentType));
  out.push_back(h("Accept", "*/*"));
  out.push_back(h("Accept-Language", kAcceptLanguage));
  out.push_back(h("Accept-Encoding", kAcceptEncoding));
  out.push_back(h("X-Requested-With", "XMLHttpRequest"));
  if (v.csrf_token) out.push_back(h("X-CSRF-Token", *v.csrf_token));
  if (v.tracking_id) out.push_back(h("X-Atmosphere-tracking-id", *v.tracking_id));
  out.push_back(h("Sec-CH-UA", kSecChUa));
  out.push_back(h("Sec-CH-UA-Mobile", kSecChUaMobile));
  out.push_back(h("Sec-CH-UA-Platform", kSecChUaPlatform));
  out.push_back(h("Sec-Fetch-Dest", "empty"));
  out.push_back(h("Sec-Fetch-Mode", "cors"));
  out.push_back(h("Sec-Fetch-Site", "same-origin"));
  out.push_back(h("Origin", v.base_url));
  out.push_back(h("Referer", std::string(v.base_url) + "/"));
  out.push_back(h("Cookie", v.cookie));
  return out;
}

Headers settings_put_headers(std::string_view csrf_token, std::string_view cookie) {
  return {h("Content-Type", kJsonContentType), h("X-CSRF-Token", csrf_token), h("Cookie", cookie)};
}

}  // namespace orvane::dxtrade
