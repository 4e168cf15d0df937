// Frame decoding: Atmosphere framing, the envelope, and dispatch by message type.

#include <array>
#include <chrono>
#include <exception>

#include "diag.hpp"
#include "dxtrade/push_message.hpp"
#include "dxtrade/push_readers.hpp"
#include "numbers.hpp"

namespace orvane::json {
template <>
struct RecordFields<dxtrade::detail::Envelope> {
  static constexpr auto fields = std::make_tuple(required("type", &dxtrade::detail::Envelope::type),
                                                 raw("accountId", &dxtrade::detail::Envelope::accountId),
                                                 raw("body", &dxtrade::detail::Envelope::body));
};
}  // namespace orvane::json

namespace orvane::dxtrade {

namespace {

using detail::Envelope;
using detail::MessageContext;

struct Row {
  std::string_view type;
  detail::BodyReader read;
};

// Compared in this order; the first row whose type matches reads the body.
constexpr std::array kCatalogue{
    Row{"ACCOUNTS", detail::read_accounts},
    Row{"ACCOUNT_SWITCHED", detail::read_account_switched},
    Row{"ACCOUNT_METRICS", detail::read_account_metrics},
    Row{"ORDERS", detail::read_orders},
    Row{"POSITIONS", detail::read_positions},
    Row{"QUOTE", detail::read_quote},
    Row{"TRADE", detail::read_trade},
    Row{"SUMMARY", detail::read_summary},
    Row{"SHORT_LOCATE_DESTINATIONS", detail::read_short_locate_destinations},
    Row{"SHORT_LOCATE_ORDER", detail::read_short_locate_order},
    Row{"SHORT_LOCATE_UPDATE", detail::read_short_locate_update},
    Row{"SHORT_LOCATE_QUOTE", detail::read_short_locate_update},
    Row{"SHORT_LOCATE_STATUS", detail::read_short_locate_update},
    Row{"SHORT_LOCATE_REQUEST", detail::read_short_locate_update},
    Row{"INSTRUMENTS", detail::read_instruments},
    Row{"RUZI_DEFAULT_BROKERAGE_ROUTING", detail::read_default_routes},
    Row{"USER_SETTINGS", detail::read_user_settings},
    Row{"LADDER", detail::read_ladder},
    Row{"TIME_AND_SALE", detail::read_time_and_sale},
    Row{"MESSAGE", detail::read_message},
};

PushMessage dispatch(const Envelope& envelope, std::int64_t now_ms) {
  MessageContext context{json::lenient_text_of(envelope.accountId).value_or(std::string()), now_ms};
  for (const Row& row : kCatalogue) {
    if (row.type == envelope.type) return row.read(envelope, context);
  }
  return detail::unhandled(envelope);
}

bool all_digits(std::string_view piece) {
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_tracking_id(std::string_view piece) {
  if (piece.size() != 36) return false;
  for (char c : piece) {
    bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

// Characters that may stand outside a string in JSON text: white space, punctuation, and
// the characters of numbers and of true, false and null.
constexpr std::array<bool, 256> kOutsideString = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view(" \t\n\r{}[],:0123456789-+.eEtrufalsn")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// A piece that fails to read may be the start of a message whose text holds "|" and was
// split there. "|" can only stand inside a JSON string, so the only join that can read is
// the one ending at the first "|" met outside a string; everything else is ruled out here
// without parsing. Returns the end (an offset into `frame`) of that join, or npos when no
// join can read: the piece does not open an object, it ends outside a string, or the text
// breaks JSON's lexical rules on the way.
//
// Scans started at different pieces never stand inside a string at the same "|" (they
// would have had to agree on the string state, and from opposite states they never do),
// so the scans of one frame cover each byte a bounded number of times.
std::size_t join_end(std::string_view frame, std::size_t start, std::size_t piece_end) {
  std::size_t first = frame.find_first_not_of(" \t\n\r", start);
  if (first >= piece_end || frame[first] != '{') return std::string_view::npos;
  enum class State { Outside, Inside, Escape } state = State::Outside;
  for (std::size_t i = first; i < frame.size(); ++i) {
    const char c = frame[i];
    switch (state) {
      case State::Inside:
        if (c == '\\') {
          state = State::Escape;
        } else if (c == '"') {
          state = State::Outside;
        }
        break;
      case State::Escape:
        if (c == '|') return std::string_view::npos;  // "\|" is no JSON escape
        state = State::Inside;
        break;
      case State::Outside:
        if (c == '|') return i > piece_end ? i : std::string_view::npos;
        if (c == '"') {
          state = State::Inside;
        } else if (!kOutsideString[static_cast<unsigned char>(c)]) {
          return std::string_view::npos;
        }
        break;
    }
  }
  return state == State::Outside && frame.size() > piece_end ? frame.size() : std::string_view::npos;
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_white_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_white_space(text[i])) ++i;
  return i;
}

// Past the string that opens at text[i]; npos when it does not end. `escaped` tells whether
// it holds a backslash.
std::size_t skip_string(std::string_view text, std::size_t i, bool& escaped) {
  escaped = false;
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      escaped = true;
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Far below the parser's own nesting limit, so an element read alone is refused exactly
// when the whole message would be.
constexpr int kMaxElementNesting = 512;

// Past the value that starts at text[i], brackets balanced and strings skipped; npos when it
// does not end or nests too deep. Whether it is valid JSON is left to the parser.
std::size_t skip_value(std::string_view text, std::size_t i) {
  bool escaped = false;
  if (i >= text.size()) return std::string_view::npos;
  if (text[i] == '"') return skip_string(text, i, escaped);
  if (text[i] != '{' && text[i] != '[') {
    while (i < text.size() && !is_white_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i;
  }
  int depth = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = skip_string(text, i, escaped);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == '{' || c == '[') {
      if (++depth > kMaxElementNesting) return std::string_view::npos;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return std::string_view::npos;
}

class FrameDecoder {
 public:
  FrameDecoder(std::string_view frame, const DecodeOptions& options)
      : frame_(frame),
        padding_(options.readable_padding),
        now_ms_(options.now_ms.value_or(system_now_ms())),
        in_parts_from_(options.read_lists_in_parts_from) {}

  DecodedFrame run() {
    // The pieces of a large frame are parsed one after another: growing the parser once for
    // the whole frame spares it a fresh, larger allocation for each bigger piece.
    json::reserve_view_parser(frame_.size());
    std::size_t pos = 0;
    while (pos <= frame_.size()) {
      std::size_t end = frame_.find('|', pos);
      if (end == std::string_view::npos) end = frame_.size();
      pos = take_piece(pos, end);
    }
    return std::move(out_);
  }

 private:
  static std::int64_t system_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }

  // Handles the piece [start, end); returns where the next piece starts.
  std::size_t take_piece(std::size_t start, std::size_t end) {
    const std::string_view piece = frame_.substr(start, end - start);
    if (piece.empty() || all_digits(piece)) return end + 1;
    if (!out_.tracking_id && is_tracking_id(piece)) {
      out_.tracking_id = std::string(piece);
      return end + 1;
    }
    // Without a "{" the piece is no object, so it cannot be an envelope nor start one.
    if (piece.find('{') == std::string_view::npos) {
      report_failure(piece, {});
      return end + 1;
    }
    try {
      json::ReadError error;
      if (read_message(start, end, error)) return end + 1;
      const std::size_t joined = join_end(frame_, start, end);
      json::ReadError ignored;
      if (joined != std::string_view::npos && read_message(start, joined, ignored)) return joined + 1;
      report_failure(piece, error.message());
    } catch (const std::exception& e) {
      // Only resource exhaustion gets here; the piece is lost like any unreadable one.
      report_failure(piece, e.what());
    }
    return end + 1;
  }

  // Reads [start, end) as one envelope; on success dispatches it and keeps the message.
  bool read_message(std::size_t start, std::size_t end, json::ReadError& error) {
    const std::string_view text = frame_.substr(start, end - start);
    // The diagnostic lines show whole bodies, so with them on every message is read whole.
    if (text.size() >= in_parts_from_ && !debug_enabled()) {
      if (auto message = read_list_in_parts(text, frame_.size() - end + padding_)) {
        out_.messages.push_back(std::move(*message));
        return true;
      }
    }
    auto root = json::parse_view(text, frame_.size() - end + padding_);
    if (!root) {
      error = std::move(root.error());
      return false;
    }
    auto envelope = json::read<Envelope>(*root);
    if (!envelope) {
      error = std::move(envelope.error());
      return false;
    }
    if (debug_enabled()) {
      write_diag(fmt::format("[ws] Got message type={} accountId={}\n", envelope->type,
                             json::compact_text(envelope->accountId)));
    }
    out_.messages.push_back(dispatch(*envelope, now_ms_));
    return true;
  }

  // A book message read element by element; nothing when it is of another form or type, or
  // when any part does not read (it is then read whole, which reports why).
  std::optional<PushMessage> read_list_in_parts(std::string_view text, std::size_t readable_after) {
    auto layout = detail::find_body_list(text);
    if (!layout) return std::nullopt;
    auto root = json::parse_view(layout->outline, 0);
    if (!root) return std::nullopt;
    auto envelope = json::read<Envelope>(*root);
    if (!envelope || (envelope->type != "ORDERS" && envelope->type != "POSITIONS")) return std::nullopt;
    // The outline's document is replaced by the first element's: take what it holds first.
    const std::string type = std::move(envelope->type);
    const MessageContext context{json::lenient_text_of(envelope->accountId).value_or(std::string()), now_ms_};
    std::vector<detail::ElementText> elements;
    elements.reserve(layout->elements.size());
    for (auto [begin, end] : layout->elements) {
      elements.push_back({text.substr(begin, end - begin), text.size() - end + readable_after});
    }
    return detail::read_list_elements(type, context, elements);
  }

  static void report_failure(std::string_view piece, const std::string& error) {
    if (!debug_enabled()) return;
    if (piece.find('{') != std::string_view::npos) {
      write_diag(fmt::format("[ws] Failed to parse envelope: {} | raw: {}\n", error, truncate_chars(piece, 300)));
    } else {
      write_diag(fmt::format("[ws] Non-JSON frame part ({} chars): {}\n", piece.size(), truncate_chars(piece, 200)));
    }
  }

  std::string_view frame_;
  std::size_t padding_;
  std::int64_t now_ms_;
  std::size_t in_parts_from_;
  DecodedFrame out_;
};

}  // namespace

DecodedFrame decode_frame(std::string_view frame, const DecodeOptions& options) {
  DecodedFrame decoded;
  try {
    decoded = FrameDecoder(frame, options).run();
  } catch (...) {
    // Nothing above lets an exception out; this is the last guard of "never fails".
  }
  json::release_view_parser_if_oversized();
  return decoded;
}

namespace detail {

// Both ways of reading accept the same texts: the outline and each element are parsed, and
// the text between elements is checked here, so together they cover every byte.
std::optional<ListLayout> find_body_list(std::string_view text) {
  std::size_t i = skip_white_space(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  std::optional<std::pair<std::size_t, std::size_t>> list;  // '[' and ']'
  std::vector<std::pair<std::size_t, std::size_t>> elements;
  i = skip_white_space(text, i + 1);
  while (i < text.size() && text[i] != '}') {
    if (text[i] != '"') return std::nullopt;
    bool escaped = false;
    const std::size_t key_end = skip_string(text, i, escaped);
    if (key_end == std::string_view::npos || escaped) return std::nullopt;
    const std::string_view key = text.substr(i + 1, key_end - i - 2);
    i = skip_white_space(text, key_end);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    i = skip_white_space(text, i + 1);
    if (key == "body") {
      if (list || i >= text.size() || text[i] != '[') return std::nullopt;
      const std::size_t open = i;
      i = skip_white_space(text, i + 1);
      while (i < text.size() && text[i] != ']') {
        if (text[i] != '{') return std::nullopt;
        const std::size_t end = skip_value(text, i);
        if (end == std::string_view::npos) return std::nullopt;
        elements.emplace_back(i, end);
        i = skip_white_space(text, end);
        if (i < text.size() && text[i] == ',') {
          i = skip_white_space(text, i + 1);
          if (i < text.size() && text[i] == ']') return std::nullopt;  // a trailing comma
        } else if (i < text.size() && text[i] != ']') {
          return std::nullopt;  // elements without a comma between them
        }
      }
      if (i >= text.size()) return std::nullopt;
      list = {open, i};
      ++i;
    } else {
      i = skip_value(text, i);
      if (i == std::string_view::npos) return std::nullopt;
    }
    i = skip_white_space(text, i);
    if (i < text.size() && text[i] == ',') i = skip_white_space(text, i + 1);
  }
  if (!list) return std::nullopt;
  ListLayout layout;
  layout.outline.reserve(text.size() - (list->second - list->first) + 1);
  layout.outline.append(text.substr(0, list->first + 1));
  layout.outline.append(text.substr(list->second));
  layout.elements = std::move(elements);
  return layout;
}

push::Unhandled unhandled(const Envelope& envelope) {
  return push::Unhandled{envelope.type, JsonValue::from_compact(json::compact_text(envelope.body))};
}

std::optional<json::Element> member(json::Element value, std::string_view key) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<json::Element> found;
  for (auto field : object) {
    if (field.key == key) found = field.value;
  }
  return found;
}

std::string_view member_text(json::Element value, std::string_view key) {
  auto found = member(value, key);
  std::string_view text;
  if (!found || found->get_string().get(text) != simdjson::SUCCESS) return {};
  return text;
}

}  // namespace detail

std::vector<StateEvent> expand(PushMessage&& message) {
  std::vector<StateEvent> events;
  expand(std::move(message), [&](StateEvent&& e) { events.push_back(std::move(e)); });
  return events;
}

std::string settings_write_message(std::string_view key, std::string_view route) {
  std::string out = R"({"body":{"settings":{)";
  append_json_string(out, key);
  out += ':';
  append_json_string(out, route);
  out += R"(}},"type":"SAVE_USER_SETTINGS"})";
  return out;
}

}  // namespace orvane::dxtrade
