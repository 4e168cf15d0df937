#pragma once
// The CSRF token of the platform's start page.

#include <string>
#include <string_view>

namespace orvane::dxtrade {

// The text after the first `content="` that follows the first `name="csrf"`, up to the next
// double quote; the empty text when any of the three is missing. Case-sensitive.
std::string extract_csrf_token(std::string_view page);

}  // namespace orvane::dxtrade
