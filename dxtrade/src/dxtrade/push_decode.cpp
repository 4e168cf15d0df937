// Frame decoding: Atmosphere framing, the envelope, and dispatch by message type.

#include <array>
#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>

#include "diag.hpp"
#include "dxtrade/push_message.hpp"
#include "dxtrade/push_readers.hpp"
#include "json_text.hpp"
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

class FrameDecoder {
 public:
  FrameDecoder(std::string_view frame, const DecodeOptions& options)
      : frame_(frame), now_ms_(options.now_ms.value_or(system_now_ms())) {}

  DecodedFrame run() {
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
    auto root = json::parse_view(text);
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

  static void report_failure(std::string_view piece, const std::string& error) {
    if (!debug_enabled()) return;
    if (piece.find('{') != std::string_view::npos) {
      write_diag(fmt::format("[ws] Failed to parse envelope: {} | raw: {}\n", error, truncate_chars(piece, 300)));
    } else {
      write_diag(fmt::format("[ws] Non-JSON frame part ({} chars): {}\n", piece.size(), truncate_chars(piece, 200)));
    }
  }

  std::string_view frame_;
  std::int64_t now_ms_;
  DecodedFrame out_;
};

}  // namespace

DecodedFrame decode_frame(std::string_view frame, const DecodeOptions& options) {
  DecodedFrame decoded;
  try {
    decoded = FrameDecoder(frame, options).run();
  } catch (...) {  // NOLINT(bugprone-empty-catch)
    // Nothing above lets an exception out; this is the last guard of "never fails".
  }
  json::release_view_parser_if_oversized();
  return decoded;
}

namespace detail {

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

namespace {

// {"settings":{key:route}}: one user setting, as both ways of writing it carry it.
nlohmann::json settings_json(std::string_view key, std::string_view route) {
  return nlohmann::json{{"settings", nlohmann::json{{std::string(key), route}}}};
}

}  // namespace

std::vector<StateEvent> expand(PushMessage&& message) {
  std::vector<StateEvent> events;
  expand(std::move(message), [&](StateEvent&& e) { events.push_back(std::move(e)); });
  return events;
}

std::string settings_body(std::string_view key, std::string_view route) {
  return compact_json(settings_json(key, route));
}

std::string settings_write_message(std::string_view key, std::string_view route) {
  return compact_json(nlohmann::json{{"body", settings_json(key, route)}, {"type", "SAVE_USER_SETTINGS"}});
}

}  // namespace orvane::dxtrade
