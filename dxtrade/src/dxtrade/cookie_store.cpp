#include "dxtrade/cookie_store.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>
#include <cstdint>

#include "numbers.hpp"

namespace orvane::dxtrade {

namespace {

using Clock = CookieStore::Clock;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_ip_address(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

// Section 5.1.3: the host is the domain, or a host name below it.
bool domain_match(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.' &&
         !is_ip_address(host);
}

// Section 5.1.4: the directory of the request path.
std::string default_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path.empty() || path.front() != '/') return "/";
  const std::size_t last = path.rfind('/');
  return last == 0 ? "/" : std::string(path.substr(0, last));
}

bool path_match(std::string_view request_path, const std::string& cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// --- cookie-date (section 5.1.1) ---------------------------------------------------------

bool is_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
         (c >= 0x7b && c <= 0x7e);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1*max DIGIT at the start of `token`, at least `min` of them, followed by a non-digit or the
// end; the digits' value, and the rest of the token after them.
std::optional<int> leading_number(std::string_view token, std::size_t min, std::size_t max, std::string_view* rest) {
  std::size_t n = 0;
  int value = 0;
  while (n < token.size() && is_digit(token[n])) {
    if (n == max) return std::nullopt;
    value = value * 10 + (token[n] - '0');
    ++n;
  }
  if (n < min) return std::nullopt;
  if (rest) *rest = token.substr(n);
  return value;
}

// hms-time: time-field ":" time-field ":" time-field, then anything after a non-digit.
bool parse_time(std::string_view token, int& hour, int& minute, int& second) {
  std::string_view rest;
  auto h = leading_number(token, 1, 2, &rest);
  if (!h || !rest.starts_with(':')) return false;
  auto m = leading_number(rest.substr(1), 1, 2, &rest);
  if (!m || !rest.starts_with(':')) return false;
  auto s = leading_number(rest.substr(1), 1, 2, &rest);
  if (!s) return false;
  hour = *h;
  minute = *m;
  second = *s;
  return true;
}

std::optional<unsigned> month_of(std::string_view token) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return std::nullopt;
  const std::string start = ascii_lower(token.substr(0, 3));
  for (unsigned i = 0; i < 12; ++i) {
    if (start == kMonths[i]) return i + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_cookie_date(std::string_view text) {
  bool found_time = false, found_day = false, found_month = false, found_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, year = 0;
  unsigned month = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_delimiter(static_cast<unsigned char>(text[pos]))) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !is_delimiter(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view token = text.substr(pos, end - pos);
    pos = end;
    if (token.empty()) continue;
    if (!found_time && parse_time(token, hour, minute, second)) {
      found_time = true;
    } else if (auto d = found_day ? std::nullopt : leading_number(token, 1, 2, nullptr)) {
      day = *d;
      found_day = true;
    } else if (auto m = found_month ? std::nullopt : month_of(token)) {
      month = *m;
      found_month = true;
    } else if (auto y = found_year ? std::nullopt : leading_number(token, 2, 4, nullptr)) {
      year = *y;
      found_year = true;
    }
  }
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;  // 31 April, 29 February of a common year
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

void CookieStore::drop_expired(Clock::time_point now) {
  std::erase_if(cookies_, [&](const Cookie& c) { return c.expires <= now; });
}

void CookieStore::receive(const Endpoint& url, std::string_view set_cookie, Clock::time_point now) {
  // A control character (other than a tab) anywhere: the whole value is ignored (RFC 6265bis),
  // so nothing the store sends back can break a header line.
  const bool control = std::any_of(set_cookie.begin(), set_cookie.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
  if (control) return;
  // Section 5.2: the name-value pair before the first ";", then the attributes.
  const std::size_t semicolon = set_cookie.find(';');
  const std::string_view pair = set_cookie.substr(0, semicolon);
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = std::string(trim(pair.substr(0, eq)));
  cookie.value = std::string(trim(pair.substr(eq + 1)));
  if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > kMaxCookieBytes) return;

  std::optional<Clock::time_point> expires;  // from Expires
  std::optional<Clock::time_point> max_age;  // from Max-Age, which wins
  std::string domain;
  std::optional<std::string> path;
  std::string_view attributes = semicolon == std::string_view::npos ? std::string_view() : set_cookie.substr(semicolon);
  while (!attributes.empty()) {
    attributes.remove_prefix(1);  // the ";"
    const std::size_t next = attributes.find(';');
    const std::string_view attribute = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);
    const std::size_t attr_eq = attribute.find('=');
    const std::string_view name = trim(attribute.substr(0, attr_eq));
    const std::string_view value =
        attr_eq == std::string_view::npos ? std::string_view() : trim(attribute.substr(attr_eq + 1));
    using boost::beast::iequals;
    if (iequals(name, "Expires")) {
      if (auto date = parse_cookie_date(value)) expires = Clock::time_point(*date);
    } else if (iequals(name, "Max-Age")) {
      std::string_view digits = value.starts_with('-') ? value.substr(1) : value;
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) continue;
      if (value.starts_with('-') || digits.find_first_not_of('0') == std::string_view::npos) {
        max_age = Clock::time_point::min();
      } else {
        // Anything beyond about 30 years is as good as never.
        constexpr std::int64_t kCap = std::int64_t{1} << 30;
        std::int64_t seconds = 0;
        for (char c : digits) {
          seconds = std::min(kCap, seconds * 10 + (c - '0'));
        }
        max_age = now + std::chrono::seconds(seconds);
      }
    } else if (iequals(name, "Domain")) {
      std::string_view d = value.starts_with('.') ? value.substr(1) : value;
      domain = ascii_lower(d);  // an empty one is as if there were none
    } else if (iequals(name, "Path")) {
      path = value.empty() || value.front() != '/' ? std::nullopt : std::optional<std::string>(value);
    } else if (iequals(name, "Secure")) {
      cookie.secure = true;
    }
  }

  // Section 5.3.
  const std::string host = ascii_lower(url.host);
  if (!domain.empty()) {
    if (!domain_match(host, domain)) return;  // a cookie for a domain the host is not in
    cookie.host_only = false;
    cookie.domain = std::move(domain);
  } else {
    cookie.domain = host;
  }
  cookie.path = path ? *path : default_path(url.target);
  cookie.expires = max_age ? *max_age : expires ? *expires : Clock::time_point::max();
  cookie.order = next_order_++;

  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (same != cookies_.end()) {
    cookie.order = same->order;  // a replaced cookie keeps its age
    cookies_.erase(same);
  }
  // An expired cookie only removes the one it replaces.
  if (cookie.expires <= now) return;
  drop_expired(now);
  const std::string cookie_domain = cookie.domain;
  cookies_.push_back(std::move(cookie));

  auto evict_oldest = [&](auto&& in_scope) {
    auto oldest = cookies_.end();
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
      if (in_scope(*it) && (oldest == cookies_.end() || it->order < oldest->order)) oldest = it;
    }
    if (oldest != cookies_.end()) cookies_.erase(oldest);
  };
  const auto in_domain = [&](const Cookie& c) { return c.domain == cookie_domain; };
  if (static_cast<std::size_t>(std::count_if(cookies_.begin(), cookies_.end(), in_domain)) > kMaxPerDomain) {
    evict_oldest(in_domain);
  }
  if (cookies_.size() > kMaxCookies) evict_oldest([](const Cookie&) { return true; });
}

std::string CookieStore::header_for(const Endpoint& url, Clock::time_point now) {
  drop_expired(now);
  const std::string host = ascii_lower(url.host);
  const std::string_view target = url.target;
  const std::string_view path = target.substr(0, target.find('?'));
  std::vector<const Cookie*> matching;
  for (const Cookie& c : cookies_) {
    const bool host_ok = c.host_only ? host == c.domain : domain_match(host, c.domain);
    if (host_ok && path_match(path, c.path) && (!c.secure || url.tls)) matching.push_back(&c);
  }
  std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->order < b->order;
  });
  std::string out;
  for (const Cookie* c : matching) {
    if (!out.empty()) out += "; ";
    out += c->name;
    out += '=';
    out += c->value;
  }
  return out;
}

}  // namespace orvane::dxtrade
