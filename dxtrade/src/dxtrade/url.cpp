#include "dxtrade/url.hpp"

#include <boost/beast/core/string.hpp>

#include "numbers.hpp"

namespace orvane::dxtrade {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string trim_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url);
}

std::string query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                      u == '.' || u == '_' || u == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    }
  }
  return out;
}

std::string push_channel_url(std::string_view trimmed_base_url) {
  std::string ws(trimmed_base_url);
  replace_all(ws, "https://", "wss://");
  replace_all(ws, "http://", "ws://");
  return ws +
         "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
         "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
         "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
         "&guest-mode=false";
}

std::string push_host_header(std::string_view trimmed_base_url) {
  std::size_t scheme = trimmed_base_url.find("://");
  if (scheme == std::string_view::npos) {
    return std::string(trimmed_base_url.substr(0, trimmed_base_url.find('/')));
  }
  std::string_view rest = trimmed_base_url.substr(scheme + 3);
  std::size_t end = std::min(rest.find('/'), rest.find("://"));
  return std::string(rest.substr(0, end));
}

std::string Endpoint::host_header() const {
  std::string out = host.find(':') == std::string::npos ? host : "[" + host + "]";
  if (port != (tls ? "443" : "80")) out += ":" + port;
  return out;
}

std::optional<Endpoint> parse_url(std::string_view url, std::string* reason) {
  auto failed = [&](const char* why) -> std::optional<Endpoint> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  Endpoint ep;
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return failed("URL scheme not supported");
  ep.scheme = ascii_lower(url.substr(0, colon));
  if (ep.scheme == "https" || ep.scheme == "wss") {
    ep.tls = true;
  } else if (ep.scheme != "http" && ep.scheme != "ws") {
    return failed("URL scheme not supported");
  }
  url.remove_prefix(colon + 3);
  std::size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : url.substr(end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (starts_with(authority, "[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return failed("invalid IPv6 address in URL");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return failed("invalid port in URL");
      port = after.substr(1);
    }
  } else if (std::size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return failed("empty host in URL");
  for (char c : port) {
    if (c < '0' || c > '9') return failed("invalid port in URL");
  }
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return failed("URL contains a space or control character");
  }
  ep.host = std::string(host);
  ep.port = port.empty() ? (ep.tls ? "443" : "80") : std::string(port);
  ep.target = target.empty() ? "/" : std::string(target);
  if (ep.target[0] != '/') ep.target.insert(0, "/");
  if (std::size_t hash = ep.target.find('#'); hash != std::string::npos) ep.target.resize(hash);
  return ep;
}

std::optional<WsEndpoint> parse_ws_url(std::string_view url, std::string* reason) {
  if (!starts_with(url, "ws://") && !starts_with(url, "wss://")) {
    if (reason) *reason = "URL scheme not supported";
    return std::nullopt;
  }
  return parse_url(url, reason);
}

std::optional<std::string> resolve_redirect(std::string_view current_url, std::string_view location) {
  if (location.empty()) return std::nullopt;
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t scheme_end = location.find_first_of(":/?#");
  bool has_scheme = scheme_end != std::string_view::npos && scheme_end > 0 && location[scheme_end] == ':';
  for (std::size_t i = 0; has_scheme && i < scheme_end; ++i) {
    char c = location[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    has_scheme = letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
  }
  if (has_scheme) return std::string(location);
  std::size_t scheme = current_url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::size_t path = current_url.find_first_of("/?#", scheme + 3);
  std::string_view origin = current_url.substr(0, path);
  if (starts_with(location, "//")) return std::string(current_url.substr(0, scheme + 1)) + std::string(location);
  if (location[0] == '/') return std::string(origin) + std::string(location);
  // A relative path: resolve against the directory of the current path.
  std::string_view current_path = path == std::string_view::npos ? "/" : current_url.substr(path);
  current_path = current_path.substr(0, current_path.find_first_of("?#"));
  std::string_view dir = current_path.substr(0, current_path.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  if (location[0] == '?') return std::string(origin) + std::string(current_path) + std::string(location);
  return std::string(origin) + std::string(dir) + std::string(location);
}

bool same_origin(std::string_view a, std::string_view b) {
  auto first = parse_url(a), second = parse_url(b);
  return first && second && first->scheme == second->scheme && boost::beast::iequals(first->host, second->host) &&
         first->port == second->port;
}

std::optional<std::string> resolve_ws_redirect(std::string_view current_url, std::string_view location) {
  auto next = resolve_redirect(current_url, location);
  if (!next) return next;
  if (starts_with(*next, "https://")) return "wss://" + next->substr(8);
  if (starts_with(*next, "http://")) return "ws://" + next->substr(7);
  return next;
}

}  // namespace orvane::dxtrade
