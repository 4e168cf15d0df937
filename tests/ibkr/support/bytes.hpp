#pragma once
// Literal protocol bytes written readably: '|' stands for the NUL that ends a field.

#include <string>
#include <string_view>

#include "tws/wire.hpp"

namespace orvane::testing_ibkr {

// "61|3|DU111|" -> "61\0" "3\0" "DU111\0"
inline std::string nul(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '|') c = '\0';
  }
  return out;
}

// The same body behind its 4-byte big-endian length.
inline std::string framed(std::string_view text) { return tws::frame(nul(text)); }

}  // namespace orvane::testing_ibkr
