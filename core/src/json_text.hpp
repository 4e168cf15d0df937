#pragma once
// The JSON text the program writes of its own (its views, the trade journal, the agent's wire,
// the requests that carry no price): written with one library, nlohmann, where a byte sequence
// that is not UTF-8 becomes U+FFFD rather than failing the whole text. Two kinds of text keep the
// core's own writer (model.hpp): the order records, which the order history writes in bulk, and
// the order requests, whose prices and quantities the platform reads in the float form.

#include <nlohmann/json.hpp>
#include <string>

namespace orvane {

// Compact: no white space between the tokens.
template <class Json>
std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A document for a person to read: indented by two spaces, with a line break at its end.
template <class Json>
std::string json_document(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace orvane
