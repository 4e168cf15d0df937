#pragma once
// The session cookie map: the connector collects Set-Cookie values itself and sends them
// back explicitly, because the push channel needs them too.

#include <map>
#include <span>
#include <string>

namespace orvane::dxtrade {

using CookieMap = std::map<std::string, std::string>;

// For every Set-Cookie value in order: the text before the first ";", split at the first
// "="; without "=" the value is ignored; name and value are trimmed of Unicode white space
// and replace an older entry of the same name. Attributes (Path, Expires, ...) are ignored.
void store_set_cookies(CookieMap& cookies, std::span<const std::string> set_cookie_values);

// "name=value" entries joined with "; "; the empty text for an empty map.
std::string cookie_header(const CookieMap& cookies);

// Trims Unicode white space (as UTF-8) from both ends.
std::string trim_unicode_space(std::string_view text);

}  // namespace orvane::dxtrade
