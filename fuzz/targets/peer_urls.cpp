// Texts the platform's HTTP answers put into the connector's next requests: Set-Cookie
// values (sent back in the Cookie header from the session's cookie store) and the Location
// of a push-channel redirect (the address of the next handshake). The first byte picks which; the rest is
// "current URL\nLocation" or one Set-Cookie value per line.

#include <cstdint>
#include <string>
#include <vector>

#include "dxtrade/cookie_store.hpp"
#include "dxtrade/url.hpp"
#include "support/fuzz_support.hpp"

namespace dx = orvane::dxtrade;

namespace {

bool has_control_or_space(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = orvane::fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    std::vector<std::string> values;
    for (std::string_view line : orvane::fuzz::split(text, '\n')) values.emplace_back(line);
    // Whatever the store was given, what it sends back is "name=value" pairs joined with
    // "; ", within its bounds, and only to the host that set them.
    dx::CookieStore store;
    const auto from = dx::parse_url("https://trade.example.com/api/auth/login");
    const auto elsewhere = dx::parse_url("https://other.example.org/");
    for (const std::string& value : values) store.receive(*from, value);
    fuzz_check(store.size() <= dx::CookieStore::kMaxPerDomain);
    const std::string sent = store.header_for(*from);
    fuzz_check(sent.find_first_of("\r\n") == std::string::npos);
    fuzz_check(store.header_for(*elsewhere).empty());
    return 0;
  }
  const std::size_t newline = text.find('\n');
  const std::string_view current = text.substr(0, newline);
  const std::string_view location = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  auto next = dx::resolve_ws_redirect(current, location);
  if (!next) return 0;
  std::string reason;
  auto endpoint = dx::parse_ws_url(*next, &reason);
  if (!endpoint) {
    fuzz_check(!reason.empty());
    return 0;
  }
  // What goes into the handshake request line, Host header and TLS name.
  fuzz_check(!endpoint->host.empty() && !endpoint->port.empty() && endpoint->target.starts_with("/"));
  fuzz_check(!has_control_or_space(endpoint->host) && !has_control_or_space(endpoint->target));
  fuzz_check(endpoint->target.find('#') == std::string::npos);
  for (char c : endpoint->port) fuzz_check(c >= '0' && c <= '9');
  return 0;
}
