// Short-locate messages, user settings and default order routes.

#include "debug_text.hpp"
#include "diag.hpp"
#include "dxtrade/push_readers.hpp"

namespace orvane::dxtrade::detail {
namespace {

// Turns the bodies of short-locate, user-settings and default-route push messages into PushMessage
// values. Each reader parses the body into a wire struct through the RecordFields tables, which
// pair JSON keys with members, and then moves or converts the result into its push type. The two
// locate formats, a list of orders and a single update, both end up as ShortLocateRequest, each
// with its own status mapping and its own fallbacks for absent values. A body that cannot be read
// is logged and returned as Unhandled. The readers keep no state between calls; the current time
// comes in through MessageContext.
struct ShortLocateDestinationsBody {
  std::vector<std::string> destinationCodes;  // missing: empty; null fails
};

// One locate order as the platform lists it. Missing keys give 0 or the empty text; null
// fails every member but rejectReason.
struct ShortLocateOrderWire {
  std::int64_t orderId = 0;
  std::string accountId;
  std::string accountCode;
  // 0 when missing, which from_order_wire replaces by the current time.
  std::int64_t createdTime = 0;
  std::string state;
  std::string symbol;
  std::int64_t requestedQuantity = 0;
  std::int64_t offerQuantity = 0;
  std::int64_t filledQuantity = 0;
  double offerPrice = 0;
  double fillPrice = 0;
  double totalPrice = 0;
  std::string provider;
  std::int64_t expiresIn = 0;
  OptionalString rejectReason;
};

// Optional throughout, so that an absent value can be told from 0 or the empty text:
// read_short_locate_update picks its fallbacks by presence, and a rate sent as 0 still counts as a
// rate.
struct ShortLocateUpdateBody {
  OptionalString id;
  OptionalString requestId;
  OptionalString symbol;
  OptionalInt64 requestedQuantity;
  OptionalInt64 quantity;
  OptionalString destination;
  OptionalString status;
  OptionalInt64 availableQuantity;
  OptionalDouble rate;
  OptionalDouble ratePerShare;
  OptionalDouble totalCost;
  OptionalString expiresAt;
  OptionalInt64 expirationTime;
  OptionalInt64 createdTime;
  OptionalString message;
};

// The map lies under a key of its own in the body, so the record reader needs a member to bind
// that key to. DefaultRoutesBody does the same for its map.
struct UserSettingsBody {
  UserSettingsMap settings;
};

struct DefaultRoutesBody {
  DefaultRoutesMap defaultRoutes;
};

}  // namespace
}  // namespace orvane::dxtrade::detail

namespace orvane::json {

// The tables stand ahead of the readers because a specialisation has to be declared before the
// first use that would instantiate it.
template <>
struct RecordFields<dxtrade::detail::ShortLocateDestinationsBody> {
  using W = dxtrade::detail::ShortLocateDestinationsBody;
  static constexpr auto fields = std::make_tuple(strict("destinationCodes", &W::destinationCodes));
};

template <>
struct RecordFields<dxtrade::detail::ShortLocateOrderWire> {
  using W = dxtrade::detail::ShortLocateOrderWire;
  // Key texts are matched at run time, so a typo in one still compiles.
  static constexpr auto fields = std::make_tuple(
      strict("orderId", &W::orderId), strict("accountId", &W::accountId), strict("accountCode", &W::accountCode),
      strict("createdTime", &W::createdTime), strict("state", &W::state), strict("symbol", &W::symbol),
      strict("requestedQuantity", &W::requestedQuantity), strict("offerQuantity", &W::offerQuantity),
      strict("filledQuantity", &W::filledQuantity), strict("offerPrice", &W::offerPrice),
      strict("fillPrice", &W::fillPrice), strict("totalPrice", &W::totalPrice), strict("provider", &W::provider),
      strict("expiresIn", &W::expiresIn), strict("rejectReason", &W::rejectReason));
};

template <>
struct RecordFields<dxtrade::detail::ShortLocateUpdateBody> {
  using W = dxtrade::detail::ShortLocateUpdateBody;
  // Alternative keys such as rate and ratePerShare are bound separately; read_short_locate_update
  // decides which one wins.
  static constexpr auto fields =
      std::make_tuple(strict("id", &W::id), strict("requestId", &W::requestId), strict("symbol", &W::symbol),
                      strict("requestedQuantity", &W::requestedQuantity), strict("quantity", &W::quantity),
                      strict("destination", &W::destination), strict("status", &W::status),
                      strict("availableQuantity", &W::availableQuantity), strict("rate", &W::rate),
                      strict("ratePerShare", &W::ratePerShare), strict("totalCost", &W::totalCost),
                      strict("expiresAt", &W::expiresAt), strict("expirationTime", &W::expirationTime),
                      strict("createdTime", &W::createdTime), strict("message", &W::message));
};

template <>
struct RecordFields<dxtrade::detail::UserSettingsBody> {
  // Required, not strict: a body without this key fails instead of passing as an empty map.
  static constexpr auto fields = std::make_tuple(required("settings", &dxtrade::detail::UserSettingsBody::settings));
};

template <>
struct RecordFields<dxtrade::detail::DefaultRoutesBody> {
  static constexpr auto fields =
      std::make_tuple(required("defaultRoutes", &dxtrade::detail::DefaultRoutesBody::defaultRoutes));
};

}  // namespace orvane::json

namespace orvane::dxtrade::detail {

namespace {

// Status of a locate order's `state`.
ShortLocateStatus status_of_state(std::string_view state) {
  if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
  if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED") return ShortLocateStatus::Accepted;
  if (state == "EXPIRED") return ShortLocateStatus::Expired;
  if (state == "REJECTED") return ShortLocateStatus::Failed;
  // Also reached by the empty text that a missing `state` leaves behind.
  return ShortLocateStatus::Pending;
}

// Status of an update's `status`; a missing status is pending.
ShortLocateStatus status_of_update(const OptionalString& status) {
  if (!status) return ShortLocateStatus::Pending;
  const std::string& s = *status;
  if (s == "QUOTED" || s == "OFFER" || s == "AVAILABLE") return ShortLocateStatus::Quoted;
  if (s == "ACCEPTED" || s == "FILLED" || s == "CONFIRMED") return ShortLocateStatus::Accepted;
  // Whole texts are compared, so REJECTED_BY_USER lands here as Declined while a plain REJECTED
  // becomes Failed below.
  if (s == "DECLINED" || s == "REJECTED_BY_USER") return ShortLocateStatus::Declined;
  if (s == "EXPIRED" || s == "TIMEOUT") return ShortLocateStatus::Expired;
  if (s == "FAILED" || s == "REJECTED" || s == "ERROR") return ShortLocateStatus::Failed;
  // An unknown status is not an error; the update is still delivered, as pending.
  return ShortLocateStatus::Pending;
}

// Consumes the wire record: its texts are moved out, so the caller must not read them afterwards.
ShortLocateRequest from_order_wire(ShortLocateOrderWire&& wire, std::int64_t now_ms) {
  ShortLocateRequest r;
  r.id = std::to_string(wire.orderId);
  r.symbol = std::move(wire.symbol);
  r.destination = std::move(wire.provider);
  r.status = status_of_state(wire.state);
  r.createdTime = utc_time_text(wire.createdTime > 0 ? wire.createdTime : now_ms);
  // Without an offered quantity expiresAt is left unset; with one it holds a value, even if only
  // the empty text.
  if (wire.offerQuantity > 0) r.expiresAt = wire.expiresIn > 0 ? utc_time_text(wire.expiresIn) : std::string();
  r.availableQuantity = wire.offerQuantity;
  r.requestedQuantity = wire.requestedQuantity;
  r.ratePerShare = wire.offerPrice;
  // Taken as sent; unlike in an update, the total is not worked out from quantity and rate.
  r.totalCost = wire.totalPrice;
  return r;
}

}  // namespace

PushMessage read_short_locate_destinations(const Envelope& envelope, const MessageContext&) {
  auto body = json::read<ShortLocateDestinationsBody>(envelope.body);
  if (!body) {
    diag_debug("[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: {}\n", body.error().message());
    return unhandled(envelope);
  }
  return push::ShortLocateDestinations{std::move(body->destinationCodes)};
}

// The body is a list read in one call, so the outcome is either the converted orders, in list
// order, or Unhandled for the whole message.
PushMessage read_short_locate_order(const Envelope& envelope, const MessageContext& context) {
  // Checked first because the arguments would otherwise be built, and the whole body turned into
  // text, even with debugging off. Logging before the parse also shows bodies that then fail.
  if (debug_enabled()) {
    write_diag(fmt::format("[ws] SHORT_LOCATE_ORDER raw body: {}\n", json::compact_text(envelope.body)));
  }
  auto wires = json::read<std::vector<ShortLocateOrderWire>>(envelope.body);
  if (!wires) {
    diag_debug("[ws] Failed to parse SHORT_LOCATE_ORDER body: {}\n", wires.error().message());
    return unhandled(envelope);
  }
  push::ShortLocateOrders out;
  out.requests.reserve(wires->size());
  // Orders without a creation time get the same `now_ms`, so they carry equal times within one
  // message.
  for (ShortLocateOrderWire& wire : *wires) out.requests.push_back(from_order_wire(std::move(wire), context.now_ms));
  return out;
}

PushMessage read_short_locate_update(const Envelope& envelope, const MessageContext& context) {
  const std::string& type = envelope.type;
  if (debug_enabled()) {
    write_diag(fmt::format("[ws] {} raw body: {}\n", type, json::compact_text(envelope.body)));
  }
  auto body = json::read<ShortLocateUpdateBody>(envelope.body);
  if (!body) {
    diag_debug("[ws] Failed to parse {} body: {}\n", type, body.error().message());
    return unhandled(envelope);
  }
  ShortLocateUpdateBody& b = *body;
  // Either identifier is enough, but a request without one is refused even though its body parsed.
  if (!b.id && !b.requestId) {
    diag_debug("[ws] Failed to convert {} body to ShortLocateRequest\n", type);
    return unhandled(envelope);
  }
  ShortLocateRequest r;
  // `id` wins when both are present.
  r.id = b.id ? std::move(*b.id) : std::move(*b.requestId);
  r.symbol = b.symbol.value_or(std::string());
  r.destination = b.destination.value_or(std::string());
  r.status = status_of_update(b.status);
  // Must be settled before the offer block, which falls back on it for the available quantity.
  r.requestedQuantity = b.requestedQuantity.value_or(b.quantity.value_or(0));
  // Offer values are filled in only when a quantity on offer or a rate is present; a total cost or
  // expiry alone does not open this block.
  if (b.availableQuantity || b.rate || b.ratePerShare) {
    r.availableQuantity = b.availableQuantity.value_or(r.requestedQuantity);
    r.ratePerShare = b.ratePerShare.value_or(b.rate.value_or(0.0));
    // Needs the two lines above it. With quantity 200 and rate 0.05 as the only numbers sent,
    // requested and available quantity are both 200, ratePerShare is 0.05 and the total comes to
    // 10.
    r.totalCost = b.totalCost.value_or(static_cast<double>(r.availableQuantity) * r.ratePerShare);
    if (b.expiresAt) {
      // An expiry sent as text is passed on unchanged and takes precedence over the numeric
      // expirationTime.
      r.expiresAt = std::move(b.expiresAt);
    } else {
      r.expiresAt = b.expirationTime ? utc_time_text(*b.expirationTime) : std::string();
    }
  }
  r.createdTime = utc_time_text(b.createdTime.value_or(context.now_ms));
  return push::ShortLocateUpdate{std::move(r)};
}

PushMessage read_user_settings(const Envelope& envelope, const MessageContext&) {
  auto body = json::read<UserSettingsBody>(envelope.body);
  if (!body) {
    diag_debug("[ws] Failed to parse USER_SETTINGS: {}\n", body.error().message());
    return unhandled(envelope);
  }
  // The size has to be read before the map is moved out below.
  diag_debug("[ws] USER_SETTINGS: {} keys\n", body->settings.size());
  return push::UserSettings{std::move(body->settings)};
}

PushMessage read_default_routes(const Envelope& envelope, const MessageContext&) {
  auto body = json::read<DefaultRoutesBody>(envelope.body);
  if (!body) {
    diag_debug("[ws] Failed to parse RUZI_DEFAULT_BROKERAGE_ROUTING: {}\n", body.error().message());
    return unhandled(envelope);
  }
  // Written before the move for the same reason, and guarded so that the map is turned into text
  // only when debugging is on.
  if (debug_enabled()) write_diag(fmt::format("[ws] DEFAULT_ROUTES: {}\n", debug_text(body->defaultRoutes)));
  return push::DefaultRoutes{std::move(body->defaultRoutes)};
}

}  // namespace orvane::dxtrade::detail
