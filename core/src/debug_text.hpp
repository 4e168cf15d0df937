#pragma once
// Debug renderings used in diagnostic lines and a few error texts: None / Some("x"),
// quoted strings, lists as ["a", "b"], maps as {"k": "v"}, floats always with a
// fraction (100.0).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane {

std::string debug_text(std::string_view text);  // "quoted", with \" \\ \n \r \t escaped
inline std::string debug_text(const std::string& text) { return debug_text(std::string_view(text)); }
inline std::string debug_text(const char* text) { return debug_text(std::string_view(text)); }
std::string debug_text(double value);  // 100.0, 1234.5, NaN, inf
std::string debug_text(bool value);
std::string debug_text(std::int64_t value);

// Declared together so each can render the others when nested.
template <class T>
std::string debug_text(const std::optional<T>& value);
template <class T>
std::string debug_text(const std::vector<T>& items);
template <class K, class V>
std::string debug_text(const std::map<K, V>& map);
template <class K, class V>
std::string debug_text(const std::unordered_map<K, V>& map);

template <class T>
std::string debug_text(const std::optional<T>& value) {
  if (!value) return "None";
  return "Some(" + debug_text(*value) + ")";
}

template <class T>
std::string debug_text(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_text(items[i]);
  }
  return out + "]";
}

template <class Map>
std::string debug_map_text(const Map& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ", ";
    first = false;
    out += debug_text(k) + ": " + debug_text(v);
  }
  return out + "}";
}

template <class K, class V>
std::string debug_text(const std::map<K, V>& map) {
  return debug_map_text(map);
}
template <class K, class V>
std::string debug_text(const std::unordered_map<K, V>& map) {
  return debug_map_text(map);
}

}  // namespace orvane
