#include "scenario.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

namespace orvane::sandbox {

namespace {

using json = nlohmann::json;

std::string id_text(const json& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_null()) return {};
  return id.dump();
}

template <class T>
void take(const json& object, const char* key, T& out) {
  if (auto it = object.find(key); it != object.end() && !it->is_null()) out = it->get<T>();
}

Reaction parse_reaction(const json& j) {
  Reaction r;
  take(j, "status", r.status);
  if (auto it = j.find("body"); it != j.end()) r.body = it->is_string() ? it->get<std::string>() : it->dump();
  take(j, "content_type", r.content_type);
  if (auto it = j.find("headers"); it != j.end()) {
    for (const auto& [k, v] : it->items()) r.headers.emplace_back(k, v.get<std::string>());
  }
  take(j, "delay_ms", r.delay_ms);
  take(j, "close_connection", r.close_connection);
  if (auto it = j.find("times"); it != j.end() && !it->is_null()) r.times = it->get<std::uint32_t>();
  take(j, "pass_through", r.pass_through);
  take(j, "query_contains", r.query_contains);
  take(j, "gzip_zeros", r.gzip_zeros);
  take(j, "rotate_session", r.rotate_session);
  return r;
}

PushBehaviour parse_push(const json& j) {
  PushBehaviour p;
  take(j, "heartbeat_ms", p.heartbeat_ms);
  if (auto it = j.find("tracking_id"); it != j.end() && !it->is_null()) p.tracking_id = it->get<std::string>();
  take(j, "tracking_id_with_burst", p.tracking_id_with_burst);
  take(j, "short_locates_on_reconnect", p.short_locates_on_reconnect);
  take(j, "burst_delay_ms", p.burst_delay_ms);
  take(j, "garbage_frames", p.garbage_frames);
  if (auto it = j.find("close_after_frames"); it != j.end() && !it->is_null()) {
    p.close_after_frames = it->get<std::uint32_t>();
  }
  take(j, "close_after_burst", p.close_after_burst);
  take(j, "silent", p.silent);
  if (auto it = j.find("refuse_status"); it != j.end() && !it->is_null()) p.refuse_status = it->get<int>();
  take(j, "redirects", p.redirects);
  if (auto it = j.find("redirect_location"); it != j.end() && !it->is_null()) {
    p.redirect_location = it->get<std::string>();
  }
  take(j, "echo_settings", p.echo_settings);
  return p;
}

// Times given relative to now ("age_minutes", ...) become absolute at load time.
void resolve_relative_times(ScenarioAccount& account) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  for (json* list : {&account.orders, &account.order_history}) {
    if (list->is_array()) {
      for (json& order : *list) resolve_order_times(order, now);
    }
  }
  if (account.short_locates.is_array()) {
    for (json& locate : account.short_locates) resolve_locate_times(locate, now);
  }
}

}  // namespace

const ScenarioAccount* Scenario::find_account(std::string_view id) const {
  for (const auto& a : accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::expected<Scenario, std::string> parse_scenario(const json& doc) {
  try {
    if (!doc.is_object()) return std::unexpected("the scenario must be a JSON object");
    Scenario s;
    s.raw = doc;
    if (auto it = doc.find("users"); it != doc.end()) {
      for (const auto& u : *it)
        s.users.push_back({u.at("username").get<std::string>(), u.at("password").get<std::string>()});
    }
    if (auto it = doc.find("accounts"); it != doc.end()) {
      for (const auto& a : *it) {
        ScenarioAccount acc;
        acc.account = json::object();
        for (const auto& [k, v] : a.items()) {
          if (k == "metrics")
            acc.metrics = v;
          else if (k == "positions")
            acc.positions = v;
          else if (k == "orders")
            acc.orders = v;
          else if (k == "order_history")
            acc.order_history = v;
          else if (k == "short_locates")
            acc.short_locates = v;
          else
            acc.account[k] = v;
        }
        if (!acc.account.contains("id")) return std::unexpected("accounts: every account needs an id");
        resolve_relative_times(acc);
        acc.id = id_text(acc.account["id"]);
        s.accounts.push_back(std::move(acc));
      }
    }
    if (auto it = doc.find("current_account"); it != doc.end() && !it->is_null()) s.current_account = id_text(*it);
    take(doc, "instruments", s.instruments);
    take(doc, "short_locate_destinations", s.short_locate_destinations);
    take(doc, "user_settings", s.user_settings);
    take(doc, "default_routes", s.default_routes);
    if (auto it = doc.find("push"); it != doc.end()) s.push = parse_push(*it);
    if (auto it = doc.find("rest"); it != doc.end()) s.rest = parse_rest_behaviour(*it);
    if (auto it = doc.find("reactions"); it != doc.end()) {
      for (const auto& [route, r] : it->items()) s.reactions[route] = parse_reaction(r);
    }
    take(doc, "start_page_hop", s.start_page_hop);
    if (s.current_account && !s.find_account(*s.current_account)) {
      return std::unexpected("current_account names no account of the scenario");
    }
    return s;
  } catch (const json::exception& e) {
    return std::unexpected(std::string("invalid scenario: ") + e.what());
  }
}

std::expected<Scenario, std::string> parse_scenario_text(std::string_view text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected("the scenario is not valid JSON");
  return parse_scenario(doc);
}

std::expected<Scenario, std::string> load_scenario_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path);
  std::stringstream text;
  text << in.rdbuf();
  auto s = parse_scenario_text(text.str());
  if (!s) return std::unexpected(path + ": " + s.error());
  return s;
}

const std::string& ScenarioAccount::positions_text() const {
  if (!positions_cache) positions_cache = positions.dump();
  return *positions_cache;
}

const std::string& ScenarioAccount::orders_text() const {
  if (!orders_cache) orders_cache = orders.dump();
  return *orders_cache;
}

}  // namespace orvane::sandbox
