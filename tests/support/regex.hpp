#pragma once
// A whole-text regular expression matcher with the same syntax on every platform (the C++
// library's ECMAScript grammar): GoogleTest's own MatchesRegex takes POSIX extended
// expressions on Linux but only a small subset of them on Windows.

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace orvane::test_support {

MATCHER_P(MatchesFully, pattern, std::string(negation ? "doesn't match " : "matches ") + pattern) {
  return std::regex_match(std::string(arg), std::regex(pattern));
}

}  // namespace orvane::test_support
