#pragma once
// JsonValue: an untyped JSON document kept unchanged, as its compact text.
// Records use it for members the platform sends as arbitrary JSON (an order's
// `instruments`, a position's `takeProfit`); it is cheap to copy and to carry.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane {

class JsonValue {
 public:
  JsonValue() = default;  // null
  // `compact` must be one valid JSON value without insignificant white space.
  static JsonValue from_compact(std::string compact) {
    JsonValue v;
    v.text_ = std::move(compact);
    return v;
  }
  static JsonValue from_json(const nlohmann::json& value) { return from_compact(value.dump()); }

  const std::string& compact() const { return text_; }
  bool is_null() const { return text_ == "null"; }
  // Parses the stored text; the text is valid JSON by construction.
  nlohmann::json to_json() const { return nlohmann::json::parse(text_); }

  bool operator==(const JsonValue&) const = default;

 private:
  std::string text_ = "null";
};

}  // namespace orvane
