#include "rest_scenario.hpp"

namespace orvane::sandbox {

namespace {

using json = nlohmann::json;

template <class T>
void take(const json& object, const char* key, T& out) {
  if (auto it = object.find(key); it != object.end() && !it->is_null()) out = it->get<T>();
}

template <class T>
void take(const json& object, const char* key, std::optional<T>& out) {
  if (auto it = object.find(key); it != object.end() && !it->is_null()) out = it->get<T>();
}

LocateReaction parse_locate(const json& j) {
  LocateReaction r;
  take(j, "reject", r.reject);
  take(j, "message_type", r.message_type);
  take(j, "status", r.status);
  take(j, "rate", r.rate);
  take(j, "available", r.available);
  take(j, "destination", r.destination);
  take(j, "delay_ms", r.delay_ms);
  take(j, "expires_in_ms", r.expires_in_ms);
  take(j, "silent", r.silent);
  return r;
}

constexpr std::int64_t kMinute = 60'000;

}  // namespace

LocateReaction RestBehaviour::locate_for(const std::string& symbol) const {
  if (auto it = locates.find(symbol); it != locates.end()) return it->second;
  if (auto it = locates.find("*"); it != locates.end()) return it->second;
  return {};
}

RestBehaviour parse_rest_behaviour(const json& section) {
  RestBehaviour b;
  take(section, "push_delay_ms", b.push_delay_ms);
  take(section, "history_delay_ms", b.history_delay_ms);
  if (auto it = section.find("market"); it != section.end() && it->is_object()) b.market = *it;
  if (auto it = section.find("locates"); it != section.end()) {
    for (const auto& [symbol, reaction] : it->items()) b.locates[symbol] = parse_locate(reaction);
  }
  take(section, "order_rejects", b.order_rejects);
  return b;
}

void resolve_order_times(json& order, std::int64_t now_ms) {
  if (!order.is_object()) return;
  auto age = order.find("age_minutes");
  if (age == order.end()) return;
  std::int64_t created = now_ms - static_cast<std::int64_t>(age->get<double>() * kMinute);
  order.erase(age);
  if (!order.contains("createdTime")) order["createdTime"] = created;
  // The last change a few seconds after creation; a filled order filled then.
  if (!order.contains("modifiedTime")) order["modifiedTime"] = order["createdTime"].get<std::int64_t>() + 2000;
  bool filled = order.contains("filledQuantity") && order["filledQuantity"].is_number() &&
                order["filledQuantity"].get<double>() != 0;
  if (filled && !order.contains("lastFillTime")) order["lastFillTime"] = order["modifiedTime"];
}

void resolve_locate_times(json& locate, std::int64_t now_ms) {
  if (!locate.is_object()) return;
  if (auto age = locate.find("age_minutes"); age != locate.end()) {
    locate["createdTime"] = now_ms - static_cast<std::int64_t>(age->get<double>() * kMinute);
    locate.erase("age_minutes");
  }
  if (auto expires = locate.find("expires_in_minutes"); expires != locate.end()) {
    locate["expiresIn"] = now_ms + static_cast<std::int64_t>(expires->get<double>() * kMinute);
    locate.erase("expires_in_minutes");
  }
}

}  // namespace orvane::sandbox
