#include "dxtrade/json_read.hpp"

#include <algorithm>

#include "numbers.hpp"

namespace orvane::json {

std::string compact_text(Element value) { return simdjson::minify(value); }

std::optional<std::string> lenient_text_of(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return std::nullopt;
    case simdjson::dom::element_type::STRING:
      return std::string(std::string_view(value));
    case simdjson::dom::element_type::INT64:
      return std::to_string(std::int64_t(value));
    case simdjson::dom::element_type::UINT64:
      return std::to_string(std::uint64_t(value));
    case simdjson::dom::element_type::DOUBLE:
      return float_form(double(value));
    default:
      return compact_text(value);
  }
}

std::string_view type_name(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY:
      return "array";
    case simdjson::dom::element_type::OBJECT:
      return "object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
      return "integer";
    case simdjson::dom::element_type::DOUBLE:
      return "floating point";
    case simdjson::dom::element_type::STRING:
      return "string";
    case simdjson::dom::element_type::BOOL:
      return "boolean";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
  }
  return "value";
}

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

Element null_element() {
  // Parsed once and never freed, so elements referring to it stay valid for the whole process.
  static const Element null = [] {
    static simdjson::dom::parser parser;
    static constexpr char kNull[] = "null";
    return Element(parser.parse(kNull, 4, true).value_unsafe());
  }();
  return null;
}

simdjson::dom::parser& thread_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

ReadResult<Element> parse(std::string_view text, simdjson::dom::parser& parser) {
  Element root;
  auto code = parser.parse(text.data(), text.size(), true).get(root);
  if (code != simdjson::SUCCESS) {
    ReadError err;
    err.problem = simdjson::error_message(code);
    return std::unexpected(std::move(err));
  }
  return root;
}

namespace {

// The parser and document of parse_view. Capacity grows geometrically so a run of growing
// messages does not reallocate (and fault in fresh pages) each time. The buffers of a big
// document take about twice its size; above a few megabytes they are given back after
// use, so one huge frame does not keep the thread's memory high for the rest of the run.
struct ViewParser {
  static constexpr std::size_t kKeepCapacity = std::size_t{8} << 20;
  simdjson::dom::parser parser;
  simdjson::dom::document doc;
  std::size_t capacity = 0;

  simdjson::error_code reserve(std::size_t len) {
    if (len <= capacity) return simdjson::SUCCESS;
    std::size_t wanted = std::max({len, capacity + capacity / 2, std::size_t{4096}});
    capacity = 0;
    if (auto code = parser.allocate(wanted); code != simdjson::SUCCESS) return code;
    if (auto code = doc.allocate(wanted); code != simdjson::SUCCESS) return code;
    capacity = wanted;
    return simdjson::SUCCESS;
  }
  void release_if_oversized() {
    if (capacity <= kKeepCapacity) return;
    parser = simdjson::dom::parser();
    doc = simdjson::dom::document();
    capacity = 0;
  }
};

ViewParser& view_parser() {
  thread_local ViewParser state;
  return state;
}

}  // namespace

ReadResult<Element> parse_view(std::string_view text) {
  ViewParser& state = view_parser();
  simdjson::error_code code = state.reserve(text.size());
  Element root;
  if (code == simdjson::SUCCESS) code = state.parser.parse_into_document(state.doc, text.data(), text.size()).get(root);
  if (code != simdjson::SUCCESS) {
    ReadError err;
    err.problem = simdjson::error_message(code);
    return std::unexpected(std::move(err));
  }
  return root;
}

void release_view_parser_if_oversized() { view_parser().release_if_oversized(); }

}  // namespace orvane::json
