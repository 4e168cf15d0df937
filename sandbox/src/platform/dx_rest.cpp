#include "platform/dx_rest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <variant>

#include "platform/query.hpp"

namespace orvane::sandbox {

namespace {

using json = nlohmann::json;

// --- request pieces ----------------------------------------------------------------------

std::optional<std::string> param(const std::multimap<std::string, std::string>& query, const std::string& name) {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> params(const std::multimap<std::string, std::string>& query, const std::string& name) {
  std::vector<std::string> out;
  auto [first, last] = query.equal_range(name);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::int64_t> parse_int(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::size_t used = 0;
  try {
    long long v = std::stoll(*text, &used);
    if (used != text->size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// --- values ------------------------------------------------------------------------------

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RestAnswer json_answer(int status, const json& body) { return {status, "application/json", body.dump()}; }
RestAnswer error_answer(int status, const std::string& message) { return json_answer(status, {{"error", message}}); }
RestAnswer locate_failure(const std::string& message) {
  return json_answer(200, {{"status", "FAILED"}, {"message", message}});
}

// Ids compare as text whether the scenario wrote them as numbers or strings.
std::string id_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

double round_to(double value, double step) { return std::round(value / step) * step; }

std::string text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<double> number_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// --- scenario lookups --------------------------------------------------------------------

const json* find_instrument(const Scenario& scenario, const std::string& symbol) {
  std::string wanted = upper_ascii(symbol);
  for (const json& instrument : scenario.instruments) {
    if (upper_ascii(text_member(instrument, "symbol")) == wanted) return &instrument;
  }
  return nullptr;
}

ScenarioAccount* find_account(Scenario& scenario, const std::string& id) {
  for (ScenarioAccount& a : scenario.accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::string envelope(std::string_view type, const ScenarioAccount* account, const json& body) {
  return push_envelope(type, account ? account->account["id"] : json(nullptr), body);
}

struct Prices {
  double bid = 0;
  double ask = 0;
  double last = 0;
  double tick = 0.01;
  std::int64_t volume = 0;
  double bid_size = 100;
  double ask_size = 100;
};

// Known instruments trade around the scenario's prices (100 when it names none).
std::optional<Prices> prices_of(const Scenario& scenario, const std::string& symbol) {
  const json* instrument = find_instrument(scenario, symbol);
  if (!instrument) return std::nullopt;
  Prices p;
  p.tick = number_member(*instrument, "priceIncrement").value_or(0.01);
  if (p.tick <= 0) p.tick = 0.01;
  json market = scenario.rest.market.value(text_member(*instrument, "symbol"), json::object());
  p.last = number_member(market, "last").value_or(100.0);
  p.bid = number_member(market, "bid").value_or(p.last - p.tick);
  p.ask = number_member(market, "ask").value_or(p.last + p.tick);
  p.volume = market.value("volume", std::int64_t{1'250'000});
  p.bid_size = number_member(market, "bid_size").value_or(100.0);
  p.ask_size = number_member(market, "ask_size").value_or(100.0);
  return p;
}

// The instant an order counts at for the history range: its last fill, else its last
// change, else its creation.
std::optional<std::int64_t> order_time(const json& order) {
  for (const char* key : {"lastFillTime", "modifiedTime", "createdTime"}) {
    if (auto it = order.find(key); it != order.end() && it->is_number_integer()) return it->get<std::int64_t>();
  }
  return std::nullopt;
}

// --- endpoints ---------------------------------------------------------------------------

struct Handler {
  RestExchange& ex;
  std::multimap<std::string, std::string> query = query_of(ex.request.target);
  Scenario& scenario = ex.scenario;

  ScenarioAccount* session_account() { return find_account(scenario, ex.session_account); }

  std::optional<json> body_json() {
    json body = json::parse(ex.request.body, nullptr, false);
    if (body.is_discarded()) return std::nullopt;
    return body;
  }

  RestAnswer suggest() {
    std::string text = upper_ascii(param(query, "text").value_or(""));
    std::vector<std::string> types = params(query, "instrumentTypes");
    json exact = json::array();
    json others = json::array();
    if (!text.empty()) {
      for (const json& instrument : scenario.instruments) {
        std::string symbol = text_member(instrument, "symbol");
        std::string type = text_member(instrument, "type");
        if (!types.empty() && std::find(types.begin(), types.end(), type) == types.end()) continue;
        bool symbol_match = upper_ascii(symbol).starts_with(text);
        bool description_match = upper_ascii(text_member(instrument, "description")).find(text) != std::string::npos;
        if (!symbol_match && !description_match) continue;
        json hit = {{"id", instrument.value("id", json(nullptr))}, {"name", symbol}, {"type", type}};
        if (instrument.contains("description")) hit["description"] = instrument["description"];
        std::string exchange = instrument.contains("additionalFields")
                                   ? text_member(instrument["additionalFields"], "exchange")
                                   : std::string();
        if (!exchange.empty()) hit["exchange"] = exchange;
        if (auto tick = number_member(instrument, "priceIncrement")) hit["tickSize"] = *tick;
        (upper_ascii(symbol) == text ? exact : others).push_back(std::move(hit));
      }
    }
    for (json& hit : others) exact.push_back(std::move(hit));
    return json_answer(200, {{"root", {{"suggests", exact}}}});
  }

  RestAnswer instrument_info() {
    auto symbol = param(query, "symbol");
    if (!symbol || symbol->empty()) return error_answer(400, "symbol is required");
    const json* instrument = find_instrument(scenario, *symbol);
    if (!instrument) return json_answer(404, {{"error", "Instrument not found"}, {"symbol", *symbol}});
    return json_answer(200, *instrument);
  }

  RestAnswer order_history() {
    auto from = parse_int(param(query, "from"));
    auto to = parse_int(param(query, "to"));
    if (!from || !to) return error_answer(400, "from and to must be millisecond times");
    ScenarioAccount* account = session_account();
    json orders = json::array();
    if (account) {
      for (const json* list : {&account->order_history, &account->orders}) {
        for (const json& order : *list) {
          auto at = order_time(order);
          if (at && *at >= *from && *at <= *to) orders.push_back(order);
        }
      }
    }
    ex.push(push_frame_of({envelope("ORDERS", account, orders)}), scenario.rest.history_delay_ms);
    return json_answer(200, {{"status", "OK"}});
  }

  // --- short locates ---

  json* find_locate(ScenarioAccount& account, const std::string& id) {
    for (json& locate : account.short_locates) {
      if (id_text(locate.value("orderId", json(nullptr))) == id) return &locate;
    }
    return nullptr;
  }

  static json locate_status(const json& locate, std::string_view status) {
    return {{"id", id_text(locate.value("orderId", json(nullptr)))},
            {"symbol", text_member(locate, "symbol")},
            {"requestedQuantity", locate.value("requestedQuantity", std::int64_t{0})},
            {"destination", text_member(locate, "provider")},
            {"status", status}};
  }

  RestAnswer locate_issue() {
    std::string account_id = param(query, "accountId").value_or("");
    ScenarioAccount* account = find_account(scenario, account_id);
    if (!account) return locate_failure(fmt::format("Unknown account '{}'", account_id));
    std::string symbol = param(query, "symbol").value_or("");
    if (symbol.empty()) return locate_failure("Symbol is required");
    auto quantity = parse_int(param(query, "quantity"));
    if (!quantity || *quantity <= 0) {
      return json_answer(200, {{"status", "ERROR"}, {"message", "Quantity must be a positive whole number"}});
    }
    LocateReaction reaction = scenario.rest.locate_for(symbol);
    if (reaction.reject) return locate_failure(*reaction.reject);

    std::int64_t id = ex.state.next_locate_id++;
    std::string destination = reaction.destination.value_or(
        scenario.short_locate_destinations.empty() ? "LOCATE" : scenario.short_locate_destinations.front());
    std::int64_t now = now_ms();
    std::int64_t available = reaction.available.value_or(*quantity);
    double total = round_to(static_cast<double>(available) * reaction.rate, 0.0001);
    std::int64_t expires = now + reaction.expires_in_ms;
    bool offered = !reaction.silent &&
                   (reaction.status == "QUOTED" || reaction.status == "OFFER" || reaction.status == "AVAILABLE");
    account->short_locates.push_back({{"orderId", id},
                                      {"accountId", account->id},
                                      {"accountCode", account->account.value("accountCode", json(""))},
                                      {"createdTime", now},
                                      {"state", offered ? "LOCATE_OFFER_RECEIVED" : "PRICE_INQUIRED"},
                                      {"symbol", symbol},
                                      {"requestedQuantity", *quantity},
                                      {"offerQuantity", offered ? available : 0},
                                      {"filledQuantity", 0},
                                      {"offerPrice", offered ? reaction.rate : 0.0},
                                      {"fillPrice", 0.0},
                                      {"totalPrice", offered ? total : 0.0},
                                      {"provider", destination},
                                      {"expiresIn", offered ? expires : 0}});
    if (!reaction.silent) {
      json quote = {{"id", std::to_string(id)},
                    {"requestId", std::to_string(id)},
                    {"symbol", symbol},
                    {"requestedQuantity", *quantity},
                    {"destination", destination},
                    {"status", reaction.status},
                    {"availableQuantity", available},
                    {"ratePerShare", reaction.rate},
                    {"totalCost", total},
                    {"expirationTime", expires},
                    {"createdTime", now}};
      ex.push(push_frame_of({envelope(reaction.message_type, account, quote)}), reaction.delay_ms);
    }
    return json_answer(200, {{"status", "SUBMITTED"}, {"requestId", std::to_string(id)}});
  }

  // Accept and decline: only an open offer can be decided.
  RestAnswer locate_decision(const char* id_param, bool accept) {
    std::string account_id = param(query, "accountId").value_or("");
    ScenarioAccount* account = find_account(scenario, account_id);
    if (!account) return locate_failure(fmt::format("Unknown account '{}'", account_id));
    std::string id = param(query, id_param).value_or("");
    json* locate = find_locate(*account, id);
    if (!locate) return locate_failure(fmt::format("Locate {} not found", id));
    std::string state = text_member(*locate, "state");
    if (state != "LOCATE_OFFER_RECEIVED") {
      return locate_failure(fmt::format("Locate {} has no open offer (state {})", id, state));
    }
    json status;
    if (accept) {
      (*locate)["state"] = "LOCATE_FILLED";
      (*locate)["filledQuantity"] = locate->value("offerQuantity", json(0));
      (*locate)["fillPrice"] = locate->value("offerPrice", json(0.0));
      status = locate_status(*locate, "ACCEPTED");
    } else {
      status = locate_status(*locate, "DECLINED");
      auto& locates = account->short_locates;
      locates.erase(std::find_if(locates.begin(), locates.end(), [&](const json& l) { return &l == locate; }));
    }
    ex.push(push_frame_of({envelope("SHORT_LOCATE_STATUS", account, status)}), scenario.rest.push_delay_ms);
    return json_answer(200, {{"status", "OK"}});
  }

  // --- order entry ---

  // The order payload, checked for the members the platform needs.
  struct OrderRequest {
    ScenarioAccount* account = nullptr;
    std::string symbol;
    json payload;
  };

  std::variant<OrderRequest, RestAnswer> order_request() {
    auto body = body_json();
    bool shaped = body && body->is_object() && (*body)["accountId"].is_string() && (*body)["legs"].is_array() &&
                  (*body)["legs"].size() == 1 && (*body)["legs"][0].is_object() &&
                  (*body)["legs"][0]["symbol"].is_string() && (*body)["orderType"].is_string() &&
                  (*body)["orderSide"].is_string() && (*body)["quantity"].is_number() &&
                  (*body)["requestId"].is_string() && (*body)["timeInForce"].is_string();
    if (!shaped) return error_answer(400, "Malformed order");
    OrderRequest r;
    r.account = find_account(scenario, (*body)["accountId"].get<std::string>());
    if (!r.account) return error_answer(400, "Unknown account");
    r.symbol = (*body)["legs"][0]["symbol"].get<std::string>();
    if (!find_instrument(scenario, r.symbol)) return error_answer(400, fmt::format("Unknown instrument {}", r.symbol));
    r.payload = std::move(*body);
    return r;
  }

  // The price an order is valued at: its limit, else its stop, else the market.
  double order_price(const OrderRequest& r) {
    if (auto limit = number_member(r.payload, "limitPrice")) return *limit;
    if (auto stop = number_member(r.payload, "stopPrice")) return *stop;
    auto prices = prices_of(scenario, r.symbol);
    return prices ? prices->last : 0.0;
  }

  RestAnswer precheck() {
    auto request = order_request();
    if (auto* refused = std::get_if<RestAnswer>(&request)) return *refused;
    auto& r = std::get<OrderRequest>(request);
    double cost = std::fabs(r.payload["quantity"].get<double>()) * order_price(r);
    double buying_power =
        r.account->metrics.is_object() ? number_member(r.account->metrics, "stockBuyingPower").value_or(0.0) : 0.0;
    return json_answer(200, {{"resultingBP", round_to(buying_power - cost, 0.01)},
                             {"estimatedBPEffect", round_to(-cost, 0.0001)},
                             {"metrics", {{"potentialDayTrader", false}}}});
  }

  RestAnswer place_order() {
    auto request = order_request();
    if (auto* refused = std::get_if<RestAnswer>(&request)) return *refused;
    auto& r = std::get<OrderRequest>(request);
    const json& p = r.payload;
    std::int64_t id = ex.state.next_order_id++;
    std::int64_t now = now_ms();
    double quantity = p["quantity"].get<double>();
    bool market = p["orderType"] == "MARKET";
    const json& leg = p["legs"][0];
    std::optional<std::string> reject;
    if (auto it = scenario.rest.order_rejects.find(upper_ascii(r.symbol)); it != scenario.rest.order_rejects.end()) {
      reject = it->second;
    } else if (quantity > 0 && r.account->metrics.is_object()) {
      auto buying_power = number_member(r.account->metrics, "stockBuyingPower");
      if (buying_power && quantity * order_price(r) > *buying_power) reject = "Insufficient buying power";
    }
    json order = {{"account", p["accountId"]},
                  {"orderId", id},
                  {"orderCode", fmt::format("OC-{}", id)},
                  {"version", 1},
                  {"clientOrderId", p["requestId"]},
                  {"actionCode", "NEW"},
                  {"legCount", 1},
                  {"type", p["orderType"]},
                  {"status", market ? "COMPLETED" : "WORKING"},
                  {"finalStatus", market},
                  {"timeInForce", p["timeInForce"]},
                  {"orderChainId", id},
                  {"quantity", quantity},
                  {"filledQuantity", market ? std::fabs(quantity) : 0.0},
                  {"remainingQuantity", market ? 0.0 : std::fabs(quantity)},
                  {"instruments", {{r.symbol, {{"symbol", r.symbol}}}}},
                  {"legs",
                   {{{"instrument", r.symbol},
                     {"positionEffect", leg.value("positionEffect", json("OPENING"))},
                     {"legRatio", 1},
                     {"quantity", std::fabs(quantity)}}}},
                  {"createdTime", now},
                  {"modifiedTime", now}};
    if (p.contains("limitPrice")) order["limitPrice"] = p["limitPrice"];
    if (p.contains("stopPrice")) order["stopPrice"] = p["stopPrice"];
    json pushed = r.account->orders;
    if (reject) {
      // The platform reports a rejection twice: a trade-log notice with the reason, then the
      // order itself with its final status.
      order["status"] = "REJECTED";
      order["finalStatus"] = true;
      order["filledQuantity"] = 0.0;
      order["remainingQuantity"] = 0.0;
      r.account->order_history.push_back(order);
      pushed.push_back(order);
      json notice = json::array({{{"messageCategory", "TRADE_LOG"},
                                  {"parametersTO",
                                   {{"orderStatus", "REJECTED"},
                                    {"rejectReason", *reject},
                                    {"symbol", r.symbol},
                                    {"orderKey", order["orderCode"]}}}}});
      ex.push(push_frame_of({envelope("MESSAGE", r.account, notice), envelope("ORDERS", r.account, pushed)}),
              scenario.rest.push_delay_ms);
      return json_answer(
          200, {{"orderId", id}, {"orderChainId", id}, {"requestId", p["requestId"]}, {"status", "ACCEPTED"}});
    }
    if (market) {
      order["averagePrice"] = order_price(r);
      order["lastFillTime"] = now;
      r.account->order_history.push_back(order);
      pushed.push_back(order);
    } else {
      r.account->orders.push_back(order);
      r.account->books_changed();
      pushed = r.account->orders;
    }
    ex.push(push_frame_of({envelope("ORDERS", r.account, pushed)}), scenario.rest.push_delay_ms);
    return json_answer(200,
                       {{"orderId", id}, {"orderChainId", id}, {"requestId", p["requestId"]}, {"status", "ACCEPTED"}});
  }

  RestAnswer cancel_order() {
    std::string account_id = param(query, "accountId").value_or("");
    ScenarioAccount* account = find_account(scenario, account_id);
    if (!account) return error_answer(400, "Unknown account");
    std::string chain = param(query, "orderChainId").value_or("");
    auto& orders = account->orders;
    auto it = std::find_if(orders.begin(), orders.end(),
                           [&](const json& o) { return id_text(o.value("orderChainId", json(nullptr))) == chain; });
    if (chain.empty() || it == orders.end())
      return json_answer(404, {{"error", "Order not found"}, {"orderChainId", chain}});
    json cancelled = *it;
    orders.erase(it);
    account->books_changed();
    cancelled["status"] = "CANCELED";
    cancelled["finalStatus"] = true;
    cancelled["actionCode"] = "CANCEL";
    cancelled["modifiedTime"] = now_ms();
    account->order_history.push_back(cancelled);
    json pushed = account->orders;
    pushed.push_back(cancelled);
    ex.push(push_frame_of({envelope("ORDERS", account, pushed)}), scenario.rest.push_delay_ms);
    return json_answer(200, {{"status", "OK"}, {"orderChainId", chain}});
  }

  RestAnswer close_position() {
    auto body = body_json();
    bool shaped = body && body->is_object() && (*body)["positionKey"].is_object() &&
                  (*body)["positionKey"]["positionCode"].is_string() && (*body)["requestId"].is_string();
    if (!shaped) return error_answer(400, "Malformed close request");
    const json& key = (*body)["positionKey"];
    ScenarioAccount* account = find_account(scenario, text_member(key, "accountId"));
    if (!account) return error_answer(400, "Unknown account");
    std::string code = text_member(key, "positionCode");
    auto& positions = account->positions;
    auto it = std::find_if(positions.begin(), positions.end(), [&](const json& p) {
      return p.contains("positionKey") && text_member(p["positionKey"], "positionCode") == code;
    });
    if (it == positions.end()) return json_answer(404, {{"error", "Position not found"}, {"positionCode", code}});
    positions.erase(it);
    account->books_changed();
    ex.push(push_frame_of({envelope("POSITIONS", account, positions)}), scenario.rest.push_delay_ms);
    return json_answer(200, {{"status", "OK"}, {"requestId", (*body)["requestId"]}});
  }

  // --- market data ---

  // The symbols of a subscription list member: plain strings, or depth entries.
  static std::optional<std::vector<json>> list_member(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return std::nullopt;
    return std::vector<json>(it->begin(), it->end());
  }

  RestAnswer subscribe_instruments() {
    auto body = body_json();
    auto symbols = body && body->is_object() ? list_member(*body, "instruments") : std::nullopt;
    if (!symbols) return error_answer(400, "Malformed subscription");
    json known = json::array();
    for (const json& s : *symbols) {
      if (const json* instrument = s.is_string() ? find_instrument(scenario, s.get<std::string>()) : nullptr) {
        known.push_back(*instrument);
      }
    }
    if (!known.empty()) ex.push(push_frame_of({envelope("INSTRUMENTS", nullptr, known)}), scenario.rest.push_delay_ms);
    return json_answer(200, {{"status", "OK"}});
  }

  RestAnswer subscribe_quotes() {
    auto body = body_json();
    auto add = body && body->is_object() ? list_member(*body, "symbolsToAdd") : std::nullopt;
    if (!add || !list_member(*body, "symbolsToRemove")) return error_answer(400, "Malformed subscription");
    json quotes = json::array();
    json trades = json::array();
    json summaries = json::array();
    std::int64_t now = now_ms();
    for (const json& s : *add) {
      if (!s.is_string()) continue;
      auto p = prices_of(scenario, s.get<std::string>());
      if (!p) continue;
      std::string symbol = s.get<std::string>();
      quotes.push_back({{"symbol", symbol},
                        {"bid", p->bid},
                        {"ask", p->ask},
                        {"markPrice", p->last},
                        {"date", now},
                        {"bidSize", p->bid_size},
                        {"askSize", p->ask_size}});
      trades.push_back({{"symbol", symbol},
                        {"last", p->last},
                        {"volume", p->volume},
                        {"quantity", 100},
                        {"time", now},
                        {"lastDirection", 1}});
      summaries.push_back({{"symbol", symbol},
                           {"dayHigh", round_to(p->last * 1.02, p->tick)},
                           {"dayLow", round_to(p->last * 0.98, p->tick)},
                           {"dayOpen", round_to(p->last * 0.995, p->tick)},
                           {"dayClosePrice", p->last},
                           {"prevDayClose", round_to(p->last * 0.99, p->tick)},
                           {"openInterest", 0},
                           {"quantity", p->volume}});
    }
    if (!quotes.empty()) {
      ex.push(push_frame_of({envelope("QUOTE", nullptr, quotes), envelope("TRADE", nullptr, trades),
                             envelope("SUMMARY", nullptr, summaries)}),
              scenario.rest.push_delay_ms);
    }
    return json_answer(200, {{"status", "OK"}});
  }

  static constexpr std::array<const char*, 5> kExchanges = {"NSDQ", "ARCA", "EDGX", "BATS", "IEXG"};

  static json ladder_side(const Prices& p, double best, double direction) {
    json levels = json::array();
    for (int i = 0; i < 5; ++i) {
      std::int64_t size = 100 * (i + 1);
      levels.push_back(
          {{"price", round_to(best + direction * i * p.tick, p.tick)},
           {"size", size},
           {"marketMakerTOs", {{{"exchangeCode", kExchanges[static_cast<std::size_t>(i)]}, {"size", size}}}}});
    }
    return levels;
  }

  RestAnswer subscribe_depth() {
    auto body = body_json();
    auto add = body && body->is_object() ? list_member(*body, "symbolsToAdd") : std::nullopt;
    if (!add || !list_member(*body, "symbolsToRemove")) return error_answer(400, "Malformed subscription");
    json books = json::array();
    for (const json& entry : *add) {
      if (!entry.is_object()) return error_answer(400, "Malformed subscription");
      std::string symbol = text_member(entry, "symbol");
      auto p = prices_of(scenario, symbol);
      if (!p) continue;
      books.push_back({{"orderBookSymbol", {{"symbol", symbol}, {"modelFilter", text_member(entry, "modelFilter")}}},
                       {"bids", ladder_side(*p, p->bid, -1)},
                       {"asks", ladder_side(*p, p->ask, 1)}});
    }
    if (!books.empty()) ex.push(push_frame_of({envelope("LADDER", nullptr, books)}), scenario.rest.push_delay_ms);
    return json_answer(200, {{"status", "OK"}});
  }

  RestAnswer subscribe_time_and_sales() {
    auto body = body_json();
    auto add = body && body->is_object() ? list_member(*body, "symbolsToAdd") : std::nullopt;
    if (!add || !list_member(*body, "symbolsToRemove")) return error_answer(400, "Malformed subscription");
    json records = json::array();
    std::int64_t now = now_ms();
    for (const json& s : *add) {
      if (!s.is_string()) continue;
      auto p = prices_of(scenario, s.get<std::string>());
      if (!p) continue;
      json list = json::array();
      for (int i = 0; i < 3; ++i) {
        list.push_back({{"time", now - (2 - i) * 1000},
                        {"exchangeCode", kExchanges[static_cast<std::size_t>(i)]},
                        {"price", round_to(p->last + (i - 1) * p->tick, p->tick)},
                        {"size", 100.0 * (i + 1)},
                        {"type", "TRADE"}});
      }
      records.push_back({{"symbol", s}, {"list", list}});
    }
    if (!records.empty()) {
      ex.push(push_frame_of({envelope("TIME_AND_SALE", nullptr, records)}), scenario.rest.push_delay_ms);
    }
    return json_answer(200, {{"status", "OK"}});
  }
};

struct Endpoint {
  std::string_view method;
  std::string_view path;
  RestAnswer (*serve)(Handler&);
};

const std::array<Endpoint, 14>& endpoints() {
  static const std::array<Endpoint, 14> table = {{
      {"GET", "/api/suggest/multiasset", [](Handler& h) { return h.suggest(); }},
      {"GET", "/api/instruments/info", [](Handler& h) { return h.instrument_info(); }},
      {"POST", "/api/orders/historyToOrders", [](Handler& h) { return h.order_history(); }},
      {"POST", "/api/shortlocate/issue", [](Handler& h) { return h.locate_issue(); }},
      {"POST", "/api/shortlocate/accept", [](Handler& h) { return h.locate_decision("shortLocateOrderId", true); }},
      {"POST", "/api/shortlocate/decline", [](Handler& h) { return h.locate_decision("locateId", false); }},
      {"POST", "/api/prospectiveMetrics/orders/single", [](Handler& h) { return h.precheck(); }},
      {"POST", "/api/orders/single", [](Handler& h) { return h.place_order(); }},
      {"DELETE", "/api/orders/cancel", [](Handler& h) { return h.cancel_order(); }},
      {"POST", "/api/positions/close", [](Handler& h) { return h.close_position(); }},
      {"PUT", "/api/instruments/subscribeInstrumentSymbols", [](Handler& h) { return h.subscribe_instruments(); }},
      {"PUT", "/api/marketdata", [](Handler& h) { return h.subscribe_quotes(); }},
      {"PUT", "/api/marketdepth", [](Handler& h) { return h.subscribe_depth(); }},
      {"PUT", "/api/timeandsale", [](Handler& h) { return h.subscribe_time_and_sales(); }},
  }};
  return table;
}

}  // namespace

bool is_rest_path(std::string_view path) {
  return std::any_of(endpoints().begin(), endpoints().end(), [&](const Endpoint& e) { return e.path == path; });
}

RestAnswer serve_rest(RestExchange& exchange) {
  std::string path = exchange.request.path();
  for (const Endpoint& e : endpoints()) {
    if (e.path != path) continue;
    if (e.method != exchange.request.method) return error_answer(405, "Method not allowed");
    Handler handler{exchange};
    // Texts echo into JSON answers and pushes, which must be valid UTF-8.
    for (const auto& [name, value] : handler.query) {
      if (!valid_utf8(name) || !valid_utf8(value)) return error_answer(400, "Query values must be UTF-8 text");
    }
    try {
      return e.serve(handler);
    } catch (const json::exception& error) {
      // A scenario value of an unexpected type: answer instead of dropping the connection.
      return error_answer(500, std::string("scenario data: ") + error.what());
    }
  }
  return error_answer(404, "Not found");
}

}  // namespace orvane::sandbox
