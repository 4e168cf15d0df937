/*
 * Wraps simdjson: parses text into elements, renders elements as text and words the errors for
 * values of the wrong type.
 */
#include "json_read.hpp"

#include "numbers.hpp"

namespace orvane::json {

std::string compact_text(Element value) { return simdjson::minify(value); }

// Null gives no text and a string comes without its quotes; booleans, arrays and objects fall to
// the default and give compact JSON, such as true or [1,2].
std::optional<std::string> lenient_text_of(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE: return std::nullopt;
    case simdjson::dom::element_type::STRING: return std::string(std::string_view(value));
    case simdjson::dom::element_type::INT64: return std::to_string(std::int64_t(value));
    case simdjson::dom::element_type::UINT64: return std::to_string(std::uint64_t(value));
    case simdjson::dom::element_type::DOUBLE: return float_form(double(value));
    default: return compact_text(value);
  }
}

std::string_view type_name(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY: return "array";
    case simdjson::dom::element_type::OBJECT: return "object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64: return "integer";
    case simdjson::dom::element_type::DOUBLE: return "floating point";
    case simdjson::dom::element_type::STRING: return "string";
    case simdjson::dom::element_type::BOOL: return "boolean";
    case simdjson::dom::element_type::NULL_VALUE: return "null";
  }
  return "value";
}

// Only numbers are quoted in the message: 5 where "a string" is expected gives "invalid type:
// integer `5`, expected a string", while a boolean is named by its type alone.
ReadError invalid_type(Element value, std::string_view expected) {
  ReadError err;
  std::string found(type_name(value));
  if (value.type() == simdjson::dom::element_type::INT64 || value.type() == simdjson::dom::element_type::UINT64 ||
      value.type() == simdjson::dom::element_type::DOUBLE) {
    found += " `" + compact_text(value) + "`";
  }
  err.problem = "invalid type: " + found + ", expected " + std::string(expected);
  return err;
}

// One parser per thread, so its buffers are reused without locking. Elements point into the
// parser, so the next parse with it invalidates earlier ones.
simdjson::dom::parser& thread_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

ReadResult<Element> parse(std::string_view text, simdjson::dom::parser& parser) {
  Element root;
  // The last argument lets simdjson copy the text into a padded buffer when needed, so callers
  // need not provide padding.
  auto code = parser.parse(text.data(), text.size(), true).get(root);
  if (code != simdjson::SUCCESS) {
    ReadError err;
    err.problem = simdjson::error_message(code);
    return std::unexpected(std::move(err));
  }
  return root;
}

}  // namespace orvane::json
