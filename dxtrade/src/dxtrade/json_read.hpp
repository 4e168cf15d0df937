#pragma once
// The JSON reading rules for records, implemented once over simdjson's DOM:
//  - strict members accept only their own JSON type (an integer that fits for int32/int64,
//    any number for double, a string for text, true/false for bool, arrays and objects
//    whose elements follow the same rules for lists and maps); anything else fails the record;
//  - optional members: a missing key or null leaves them absent;
//  - non-optional members with a default: a missing key leaves the default, null fails;
//  - required members: a missing key fails;
//  - lenient text: any value; strings unchanged, numbers as decimal text, true/false,
//    arrays and objects as compact JSON text, null absent; never fails;
//  - lenient number: present only when the value is a number; never fails;
//  - raw: any value, kept unchanged as a JsonValue (null when missing);
//  - unknown keys are ignored, key order does not matter.
// A record declares its members once by specialising RecordFields<T>.

#include <simdjson.h>

#include <array>
#include <bit>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json_value.hpp"

namespace orvane::json {

using Element = simdjson::dom::element;

// What went wrong and where: "legs[0].price: invalid type: string, expected a number".
struct ReadError {
  std::string path;     // built innermost-first as the error travels outwards
  std::string problem;  // "invalid type: ...", "missing field `id`"
  std::string message() const { return path.empty() ? problem : path + ": " + problem; }
  void prefix_key(std::string_view key) {
    path = path.empty() || path[0] == '[' ? std::string(key) + path : std::string(key) + "." + path;
  }
  void prefix_index(std::size_t index) {
    std::string seg = "[" + std::to_string(index) + "]";
    path = path.empty() || path[0] == '[' ? seg + path : seg + "." + path;
  }
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

enum class Rule { Strict, LenientText, LenientNumber, Raw, IdText };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Rule rule;
  bool required;
};

template <class R, class M>
constexpr Field<R, M> strict(std::string_view key, M R::*member) {
  return {key, member, Rule::Strict, false};
}
template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Rule::Strict, true};
}
template <class R>
constexpr Field<R, std::optional<std::string>> lenient_text(std::string_view key,
                                                            std::optional<std::string> R::*member) {
  return {key, member, Rule::LenientText, false};
}
template <class R>
constexpr Field<R, std::optional<double>> lenient_number(std::string_view key, std::optional<double> R::*member) {
  return {key, member, Rule::LenientNumber, false};
}
template <class R>
constexpr Field<R, JsonValue> raw(std::string_view key, JsonValue R::*member) {
  return {key, member, Rule::Raw, false};
}
// Any value, kept as a view into the parsed document (valid while that document lives);
// a missing key leaves the member as it was (null_element() by convention).
template <class R>
constexpr Field<R, Element> raw(std::string_view key, Element R::*member) {
  return {key, member, Rule::Raw, false};
}
// Required; any value; string unchanged, number as decimal text, null as "", else compact JSON.
template <class R>
constexpr Field<R, std::string> id_text(std::string_view key, std::string R::*member) {
  return {key, member, Rule::IdText, true};
}

// Specialise with `static constexpr auto fields = std::make_tuple(strict("key", &T::key), ...);`
template <class T>
struct RecordFields;

template <class T>
concept Record = requires {
  RecordFields<T>::fields;
};

// --- value helpers -------------------------------------------------------------------

// A JSON null that lives for the whole process: the stand-in for a missing raw member.
Element null_element();

// Compact JSON text of any element (key order as received).
std::string compact_text(Element value);
// The lenient-text form: strings unchanged, numbers in decimal, null -> nullopt, other
// values as compact JSON text.
std::optional<std::string> lenient_text_of(Element value);
// Name of an element's JSON type for error messages ("string", "integer", ...).
std::string_view type_name(Element value);

ReadError invalid_type(Element value, std::string_view expected);

// --- strict value readers ------------------------------------------------------------

template <class T>
struct ValueReader;

template <class T>
bool read_value(Element value, T& out, ReadError& err) {
  return ValueReader<T>::read(value, out, err);
}

template <>
struct ValueReader<std::string> {
  static bool read(Element value, std::string& out, ReadError& err) {
    std::string_view s;
    if (value.get_string().get(s) != simdjson::SUCCESS) {
      err = invalid_type(value, "a string");
      return false;
    }
    out.assign(s);
    return true;
  }
};

template <>
struct ValueReader<bool> {
  static bool read(Element value, bool& out, ReadError& err) {
    if (value.get_bool().get(out) != simdjson::SUCCESS) {
      err = invalid_type(value, "a boolean");
      return false;
    }
    return true;
  }
};

template <>
struct ValueReader<std::int64_t> {
  static bool read(Element value, std::int64_t& out, ReadError& err) {
    if (value.type() != simdjson::dom::element_type::INT64 || value.get_int64().get(out) != simdjson::SUCCESS) {
      err = invalid_type(value, "a 64-bit integer");
      return false;
    }
    return true;
  }
};

template <>
struct ValueReader<std::int32_t> {
  static bool read(Element value, std::int32_t& out, ReadError& err) {
    std::int64_t wide = 0;
    if (value.type() != simdjson::dom::element_type::INT64 || value.get_int64().get(wide) != simdjson::SUCCESS ||
        wide < INT32_MIN || wide > INT32_MAX) {
      err = invalid_type(value, "a 32-bit integer");
      return false;
    }
    out = static_cast<std::int32_t>(wide);
    return true;
  }
};

template <>
struct ValueReader<double> {
  static bool read(Element value, double& out, ReadError& err) {
    switch (value.type()) {
      case simdjson::dom::element_type::INT64:
        out = static_cast<double>(std::int64_t(value));
        return true;
      case simdjson::dom::element_type::UINT64:
        out = static_cast<double>(std::uint64_t(value));
        return true;
      case simdjson::dom::element_type::DOUBLE:
        out = double(value);
        return true;
      default:
        err = invalid_type(value, "a number");
        return false;
    }
  }
};

template <>
struct ValueReader<JsonValue> {
  static bool read(Element value, JsonValue& out, ReadError&) {
    out = JsonValue::from_compact(compact_text(value));
    return true;
  }
};

template <>
struct ValueReader<Element> {
  static bool read(Element value, Element& out, ReadError&) {
    out = value;
    return true;
  }
};

template <class T>
struct ValueReader<std::optional<T>> {
  static bool read(Element value, std::optional<T>& out, ReadError& err) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!read_value(value, inner, err)) return false;
    out = std::move(inner);
    return true;
  }
};

template <class T>
struct ValueReader<std::vector<T>> {
  static bool read(Element value, std::vector<T>& out, ReadError& err) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
      err = invalid_type(value, "an array");
      return false;
    }
    out.clear();
    out.reserve(array.size());
    std::size_t index = 0;
    for (Element item : array) {
      if (!read_value(item, out.emplace_back(), err)) {
        err.prefix_index(index);
        return false;
      }
      ++index;
    }
    return true;
  }
};

template <class T>
struct ValueReader<std::map<std::string, T>> {
  static bool read(Element value, std::map<std::string, T>& out, ReadError& err) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
      err = invalid_type(value, "an object");
      return false;
    }
    out.clear();
    for (auto field : object) {
      T inner{};
      if (!read_value(field.value, inner, err)) {
        err.prefix_key(field.key);
        return false;
      }
      out.insert_or_assign(std::string(field.key), std::move(inner));
    }
    return true;
  }
};

// --- records -------------------------------------------------------------------------

namespace detail {

template <class R, class M>
bool apply_field(const Field<R, M>& field, Element value, R& record, ReadError& err) {
  M& target = record.*(field.member);
  switch (field.rule) {
    case Rule::LenientText:
      if constexpr (std::is_same_v<M, std::optional<std::string>>) target = lenient_text_of(value);
      return true;
    case Rule::LenientNumber:
      if constexpr (std::is_same_v<M, std::optional<double>>) {
        double d = 0;
        ReadError ignored;
        if (value.is_number() && ValueReader<double>::read(value, d, ignored)) {
          target = d;
        } else {
          target.reset();
        }
      }
      return true;
    case Rule::IdText:
      if constexpr (std::is_same_v<M, std::string>) target = lenient_text_of(value).value_or(std::string());
      return true;
    case Rule::Raw:
    case Rule::Strict:
      break;
  }
  if (!read_value(value, target, err)) {
    err.prefix_key(field.key);
    return false;
  }
  return true;
}

}  // namespace detail

namespace detail {

// Cheap hash of a member key for the field tables below (they verify every hit).
constexpr std::uint32_t key_hash(std::string_view key) {
  if (key.empty()) return 0;
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(key[i])); };
  std::uint32_t h =
      static_cast<std::uint32_t>(key.size()) << 24 ^ at(0) << 16 ^ at(key.size() / 2) << 8 ^ at(key.size() - 1);
  return h * 0x9E3779B1u;
}

// Finds a record's field by member key in constant time: an open-addressing table built at
// compile time from RecordFields<R>, and one reader function per field.
template <class R>
struct FieldTable {
  static constexpr auto& fields = RecordFields<R>::fields;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  static_assert(count <= 64, "records have at most 64 members");
  static constexpr unsigned bits = std::bit_width(count * 4 - 1);  // at most a quarter full
  static constexpr std::size_t slots = std::size_t{1} << bits;

  static constexpr std::array<std::string_view, count> keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, count>{std::get<I>(fields).key...};
  }
  (std::make_index_sequence<count>{});

  static constexpr std::size_t slot_of(std::string_view key) { return key_hash(key) >> (32 - bits); }

  // Slot -> field index, -1 when empty. Of fields sharing a key the first one is found.
  static constexpr std::array<std::int16_t, slots> table = [] {
    std::array<std::int16_t, slots> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < count; ++i) {
      bool taken = false;
      for (std::size_t j = 0; j < i; ++j) taken = taken || keys[j] == keys[i];
      if (taken) continue;
      std::size_t s = slot_of(keys[i]);
      while (t[s] != -1) s = (s + 1) & (slots - 1);
      t[s] = static_cast<std::int16_t>(i);
    }
    return t;
  }();

  static int find(std::string_view key) {
    for (std::size_t s = slot_of(key);; s = (s + 1) & (slots - 1)) {
      const int i = table[s];
      if (i < 0 || keys[static_cast<std::size_t>(i)] == key) return i;
    }
  }

  using Reader = bool (*)(Element, R&, ReadError&);
  template <std::size_t I>
  static bool read_field(Element value, R& record, ReadError& err) {
    return apply_field(std::get<I>(fields), value, record, err);
  }
  static constexpr std::array<Reader, count> readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, count>{&read_field<I>...};
  }
  (std::make_index_sequence<count>{});

  static constexpr std::uint64_t required_mask = []<std::size_t... I>(std::index_sequence<I...>) {
    return ((std::get<I>(fields).required ? std::uint64_t{1} << I : 0) | ... | std::uint64_t{0});
  }
  (std::make_index_sequence<count>{});
};

}  // namespace detail

template <Record R>
struct ValueReader<R> {
  static bool read(Element value, R& out, ReadError& err) {
    using Table = detail::FieldTable<R>;
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
      err = invalid_type(value, "an object");
      return false;
    }
    std::uint64_t seen = 0;
    for (auto member : object) {
      const int index = Table::find(member.key);
      if (index < 0) continue;
      if (!Table::readers[static_cast<std::size_t>(index)](member.value, out, err)) return false;
      seen |= std::uint64_t{1} << index;
    }
    // Required members must have been present.
    if (const std::uint64_t missing = Table::required_mask & ~seen) {
      const std::size_t first = static_cast<std::size_t>(std::countr_zero(missing));
      err.problem = "missing field `" + std::string(Table::keys[first]) + "`";
      return false;
    }
    return true;
  }
};

// --- entry points --------------------------------------------------------------------

template <class T>
ReadResult<T> read(Element value) {
  T out{};
  ReadError err;
  if (!read_value(value, out, err)) return std::unexpected(std::move(err));
  return out;
}

// Parses `text` as exactly one JSON document (surrounding white space allowed, trailing
// text is an error) and reads it as T. Uses a per-thread parser.
simdjson::dom::parser& thread_parser();
ReadResult<Element> parse(std::string_view text, simdjson::dom::parser& parser = thread_parser());

// Parses `text` as one JSON document. The parser's buffers are per thread and grow
// geometrically; the returned element is valid until the next parse_view on the same thread.
ReadResult<Element> parse_view(std::string_view text);
// Frees parse_view's buffers when an unusually large document made them grow (elements
// from the last parse_view become invalid).
void release_view_parser_if_oversized();

template <class T>
ReadResult<T> read_text(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read<T>(*doc);
}

}  // namespace orvane::json
