#pragma once
// The HTTP client's own cookie store, as RFC 6265 describes a user agent's: every
// Set-Cookie the client receives is recorded under its domain and path (host-only unless a
// Domain attribute the host matches widens it), with its expiry (Max-Age before Expires)
// and its Secure flag; a request is given the cookies whose domain, path and scheme it
// matches and that have not expired, longer paths first, then older ones first.
//
// It has no public suffix list: a Domain attribute is accepted whenever the host lies in
// that domain. The client only ever talks to the platform, and takes and sends cookies only
// on the origin a request started at (the platform's own).
//
// A Set-Cookie value holding a control character other than a tab is ignored whole (as
// RFC 6265bis says). Bounded: a cookie whose name and value take more than 4096 bytes is
// ignored, and at most 50 cookies per domain and 500 in all are kept (the oldest go first).
// Not thread-safe: CookieJar guards it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/url.hpp"

namespace orvane::dxtrade {

class CookieStore {
 public:
  using Clock = std::chrono::system_clock;

  static constexpr std::size_t kMaxCookieBytes = 4096;
  static constexpr std::size_t kMaxPerDomain = 50;
  static constexpr std::size_t kMaxCookies = 500;

  // Records one Set-Cookie value received in answer to a request for `url` (`url` is the
  // request's, not a redirect's target). Values the RFC says to ignore change nothing.
  void receive(const Endpoint& url, std::string_view set_cookie, Clock::time_point now = Clock::now());

  // The Cookie header value for a request to `url`; empty when no cookie applies.
  std::string header_for(const Endpoint& url, Clock::time_point now = Clock::now());

  std::size_t size() const { return cookies_.size(); }

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, no leading dot
    std::string path;
    Clock::time_point expires;  // Clock::time_point::max() for a session cookie
    std::uint64_t order = 0;    // when it was first stored: the smaller, the older
    bool host_only = true;
    bool secure = false;
  };

  void drop_expired(Clock::time_point now);

  std::vector<Cookie> cookies_;
  std::uint64_t next_order_ = 0;
};

// The session's one cookie jar: a CookieStore behind a lock, shared by the requests of a
// client that several threads use.
class CookieJar {
 public:
  void receive(const Endpoint& url, std::string_view set_cookie) {
    std::lock_guard lock(mutex_);
    store_.receive(url, set_cookie);
  }
  std::string header_for(const Endpoint& url) {
    std::lock_guard lock(mutex_);
    return store_.header_for(url);
  }

 private:
  std::mutex mutex_;
  CookieStore store_;
};

// The cookie-date of RFC 6265 (section 5.1.1), as the seconds since 1970 in UTC; empty when
// the text is not one. Exposed for its tests.
std::optional<std::chrono::sys_seconds> parse_cookie_date(std::string_view text);

}  // namespace orvane::dxtrade
