#pragma once
// Body readers of the push messages, one per message type, shared by the frame decoder.
// Each reads the envelope's body (a view into the piece's parsed document) and yields one
// PushMessage; a body that cannot be read writes its row's failure line and yields
// Unhandled with the envelope's own type and body.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dxtrade/json_read.hpp"
#include "dxtrade/push_message.hpp"

namespace orvane::dxtrade::detail {

// One push message as it arrives: `type` is required, the others are null when missing.
struct Envelope {
  std::string type;
  json::Element accountId = json::null_element();
  json::Element body = json::null_element();
};

// What every reader may use besides the envelope.
struct MessageContext {
  std::string account_id_text;  // the envelope's accountId as text
  std::int64_t now_ms = 0;      // "now" for times the platform leaves out
};

using BodyReader = PushMessage (*)(const Envelope&, const MessageContext&);

// The envelope's own type and body, kept for the "[ws] Unhandled message" line.
push::Unhandled unhandled(const Envelope& envelope);

// Members of a JSON object looked up by key; the last occurrence wins, as in the record
// reader. Missing, or `value` not an object: nothing.
std::optional<json::Element> member(json::Element value, std::string_view key);
// The text of a member: its value when that is a string, otherwise the empty text.
std::string_view member_text(json::Element value, std::string_view key);

// Account, position and order messages.
PushMessage read_accounts(const Envelope&, const MessageContext&);
PushMessage read_account_switched(const Envelope&, const MessageContext&);
PushMessage read_account_metrics(const Envelope&, const MessageContext&);
PushMessage read_orders(const Envelope&, const MessageContext&);
PushMessage read_positions(const Envelope&, const MessageContext&);
PushMessage read_instruments(const Envelope&, const MessageContext&);
PushMessage read_message(const Envelope&, const MessageContext&);

// Market data.
PushMessage read_quote(const Envelope&, const MessageContext&);
PushMessage read_trade(const Envelope&, const MessageContext&);
PushMessage read_summary(const Envelope&, const MessageContext&);
PushMessage read_ladder(const Envelope&, const MessageContext&);
PushMessage read_time_and_sale(const Envelope&, const MessageContext&);

// Short locates and settings.
PushMessage read_short_locate_destinations(const Envelope&, const MessageContext&);
PushMessage read_short_locate_order(const Envelope&, const MessageContext&);
PushMessage read_short_locate_update(const Envelope&, const MessageContext&);
PushMessage read_user_settings(const Envelope&, const MessageContext&);
PushMessage read_default_routes(const Envelope&, const MessageContext&);

}  // namespace orvane::dxtrade::detail
