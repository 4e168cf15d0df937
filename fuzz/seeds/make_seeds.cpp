// Writes the generated seed inputs of the fuzz targets:
//   fuzz_seeds SOURCE_DIR OUT_DIR
// From every sandbox scenario (SOURCE_DIR/sandbox/scenarios/*.json) it builds the push
// frames the simulated platform sends (tracking frame, burst, account switch, market
// data), the answers and pushes of its REST side to the connector's own requests, the
// JSON records and bodies inside them, and the TWS gateway's messages, and copies the
// example configuration. Each file lands in OUT_DIR/<target>/.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dxtrade/history_locates.hpp"
#include "dxtrade/instrument_lookup.hpp"
#include "dxtrade/market_data.hpp"
#include "dxtrade/order_entry.hpp"
#include "platform/dx_platform.hpp"
#include "platform/dx_rest.hpp"
#include "scenario.hpp"
#include "targets/records.hpp"
#include "tws_gateway/scenario.hpp"
#include "tws_gateway/server_messages.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
namespace sb = orvane::sandbox;
namespace records = orvane::fuzz::records;

namespace {

constexpr std::string_view kTrackingId = "0f8a6c1e-3b5d-4e7f-9a2b-c4d6e8f0a1b3";

class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

  void write(const std::string& target, const std::string& name, std::string_view bytes) {
    const fs::path dir = root_ / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
    ++count_;
  }

  // Push frames feed two targets: the decoder and the views built from the state.
  void frames(const std::string& name, std::string_view bytes) {
    write("push_frame", name, bytes);
    write("views", name, bytes);
  }

  void record(const std::string& name, records::Record which, const json& value) {
    write("records", name, std::string(1, static_cast<char>(which)) + value.dump());
  }

  void body(const std::string& name, std::string_view type, const json& value) {
    const std::uint8_t choice = records::body_choice(type);
    if (choice == 0xff) throw std::runtime_error("no body reader listed for " + std::string(type));
    write("records", name, std::string(1, static_cast<char>(choice)) + value.dump());
  }

  std::size_t count() const { return count_; }

 private:
  fs::path root_;
  std::size_t count_ = 0;
};

std::string join_frames(const std::vector<std::string>& frames) {
  std::string out;
  for (const std::string& f : frames) {
    if (!out.empty()) out += '\x1e';
    out += f;
  }
  return out;
}

const sb::ScenarioAccount* account_by_id(const sb::Scenario& s, const std::string& id) { return s.find_account(id); }

// The ACCOUNTS message as the platform sends it with `current` as the current account.
std::string accounts_message(const sb::Scenario& s, const std::string& current) {
  json available = json::array();
  json current_json = nullptr;
  json current_id = nullptr;
  for (const auto& a : s.accounts) {
    available.push_back(a.account);
    if (a.id == current) {
      current_json = a.account;
      current_id = a.account["id"];
    }
  }
  return sb::push_envelope("ACCOUNTS", current_id,
                           json{{"currentAccount", current_json}, {"availableAccounts", available}});
}

json settings_body(const sb::Scenario& s) {
  json settings = json::object();
  for (const auto& [k, v] : s.user_settings) settings[k] = v;
  return json{{"settings", settings}};
}

json routes_body(const sb::Scenario& s) {
  json routes = json::object();
  for (const auto& [account, by_type] : s.default_routes) routes[account] = by_type;
  return json{{"defaultRoutes", routes}};
}

// The frames a push channel receives after its tracking frame, current account `current`.
std::vector<std::string> burst(const sb::Scenario& s, const std::string& current) {
  std::vector<std::string> frames;
  const sb::ScenarioAccount* a = account_by_id(s, current);
  std::vector<std::string> accounts{accounts_message(s, current)};
  if (a && !a->metrics.is_null()) {
    accounts.push_back(sb::push_envelope("ACCOUNT_METRICS", a->account["id"], json{{"allMetrics", a->metrics}}));
  }
  frames.push_back(sb::push_frame_of(accounts));
  std::vector<std::string> book;
  if (a) {
    book.push_back(sb::push_envelope("POSITIONS", a->account["id"], a->positions));
    book.push_back(sb::push_envelope("ORDERS", a->account["id"], a->orders));
  }
  book.push_back(sb::push_envelope("INSTRUMENTS", nullptr, s.instruments));
  frames.push_back(sb::push_frame_of(book));
  frames.push_back(sb::push_frame_of(
      {sb::push_envelope("SHORT_LOCATE_DESTINATIONS", nullptr, json{{"destinationCodes", s.short_locate_destinations}}),
       sb::push_envelope("SHORT_LOCATE_ORDER", a ? a->account["id"] : json(nullptr),
                         a ? a->short_locates : json::array())}));
  frames.push_back(sb::push_frame_of({sb::push_envelope("USER_SETTINGS", nullptr, settings_body(s)),
                                      sb::push_envelope("RUZI_DEFAULT_BROKERAGE_ROUTING", nullptr, routes_body(s))}));
  return frames;
}

// Market data and notices for the scenario's first symbol, in the platform's wire forms.
std::vector<std::pair<std::string, json>> market_bodies(const std::string& symbol, const json& account_id) {
  return {
      {"QUOTE",
       json::array(
           {{{"symbol", symbol}, {"bid", 182.5}, {"ask", 182.55}, {"markPrice", 182.52}, {"date", 1717162200000}}})},
      {"TRADE", json::array({{{"symbol", symbol},
                              {"last", 182.53},
                              {"volume", 1200345},
                              {"quantity", 100},
                              {"time", 1717162200123},
                              {"lastDirection", 1}}})},
      {"SUMMARY", json::array({{{"symbol", symbol},
                                {"dayHigh", 184.0},
                                {"dayLow", 181.2},
                                {"dayOpen", 182.0},
                                {"dayClosePrice", 183.1},
                                {"prevDayClose", 181.9},
                                {"openInterest", 0},
                                {"quantity", 5}}})},
      {"LADDER",
       json::array(
           {{{"orderBookSymbol", {{"symbol", symbol}, {"modelFilter", "ORDER"}}},
             {"bids", json::array({{{"price", 182.5},
                                    {"size", 300},
                                    {"marketMakerTOs", json::array({{{"exchangeCode", "NSDQ"}, {"size", 200}},
                                                                    {{"exchangeCode", "ARCA"}, {"size", 100}}})}}})},
             {"asks", json::array({{{"price", 182.55}, {"size", 100}}})}}})},
      {"TIME_AND_SALE",
       json::array({{{"symbol", symbol},
                     {"list", json::array({{{"time", 1717162200123},
                                            {"exchangeCode", "NSDQ"},
                                            {"price", 182.53},
                                            {"size", 100},
                                            {"type", "TRADE"}},
                                           {{"time", 1717162200456}, {"price", 182.54}, {"size", 5.5}}})}}})},
      {"MESSAGE", json::array({{{"messageCategory", "TRADE_LOG"},
                                {"parametersTO",
                                 {{"orderStatus", "REJECTED"},
                                  {"rejectReason", "Insufficient funds"},
                                  {"symbol", symbol},
                                  {"orderKey", "ORD-77"}}}}})},
      {"SHORT_LOCATE_UPDATE",
       {{"id", "SL-9"},
        {"requestId", "REQ-9"},
        {"symbol", symbol},
        {"requestedQuantity", 500},
        {"quantity", 500},
        {"destination", "LOCATE1"},
        {"status", "OFFERED"},
        {"availableQuantity", 400},
        {"rate", 0.02},
        {"ratePerShare", 0.01},
        {"totalCost", 5.0},
        {"expiresAt", "2024-06-01T14:00:00Z"},
        {"expirationTime", 1717250400000},
        {"createdTime", 1717162200000},
        {"message", "Offer | valid for 60 s"}}},
      {"ACCOUNT_SWITCHED", {{"accountId", account_id}}},
  };
}

void push_seeds(SeedWriter& out, const std::string& stem, const sb::Scenario& s) {
  const std::string tracking_frame = std::string(kTrackingId) + "|10000|X|";
  std::string current = s.current_account.value_or(s.accounts.empty() ? std::string() : s.accounts.front().id);
  std::vector<std::string> frames = burst(s, current);

  std::vector<std::string> session{tracking_frame};
  session.insert(session.end(), frames.begin(), frames.end());
  session.push_back("X");
  out.frames(stem + "-session", join_frames(session));
  out.frames(stem + "-tracking-with-burst", std::string(kTrackingId) + "|" + frames.front());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    out.frames(stem + "-burst-" + std::to_string(i), frames[i]);
  }
  // Switching through every other account, as the platform pushes it.
  std::vector<std::string> switching = frames;
  for (const auto& a : s.accounts) {
    if (a.id == current) continue;
    for (std::string& f : sb::switch_frames(a)) switching.push_back(std::move(f));
  }
  out.frames(stem + "-switching", join_frames(switching));

  std::string symbol = "AAPL";
  if (s.instruments.is_array() && !s.instruments.empty() && s.instruments[0].contains("symbol") &&
      s.instruments[0]["symbol"].is_string()) {
    symbol = s.instruments[0]["symbol"].get<std::string>();
  }
  const sb::ScenarioAccount* a = account_by_id(s, current);
  const json account_id = a ? a->account["id"] : json("ACC-1");
  std::vector<std::string> market;
  for (const auto& [type, body] : market_bodies(symbol, account_id)) {
    market.push_back(sb::push_envelope(type, account_id, body));
    out.body(stem + "-body-" + type, type, body);
  }
  out.frames(stem + "-market", sb::push_frame_of(market));

  // The records inside the burst, one by one and as the lists they arrive in.
  out.body(stem + "-body-ACCOUNTS", "ACCOUNTS", json::parse(accounts_message(s, current))["body"]);
  out.body(stem + "-body-INSTRUMENTS", "INSTRUMENTS", s.instruments);
  out.body(stem + "-body-USER_SETTINGS", "USER_SETTINGS", settings_body(s));
  out.body(stem + "-body-RUZI_DEFAULT_BROKERAGE_ROUTING", "RUZI_DEFAULT_BROKERAGE_ROUTING", routes_body(s));
  out.body(stem + "-body-SHORT_LOCATE_DESTINATIONS", "SHORT_LOCATE_DESTINATIONS",
           json{{"destinationCodes", s.short_locate_destinations}});
  out.record(stem + "-instruments", records::Record::InstrumentList, s.instruments);
  for (std::size_t i = 0; i < s.instruments.size(); ++i) {
    out.record(stem + "-instrument-" + std::to_string(i), records::Record::Instrument, s.instruments[i]);
  }
  for (const auto& acc : s.accounts) {
    const std::string tag = stem + "-" + acc.id;
    out.record(tag + "-account", records::Record::DxTradeAccount, acc.account);
    if (!acc.metrics.is_null()) {
      out.record(tag + "-metrics", records::Record::AccountMetrics, acc.metrics);
      out.body(tag + "-body-ACCOUNT_METRICS", "ACCOUNT_METRICS", json{{"allMetrics", acc.metrics}});
    }
    out.record(tag + "-positions", records::Record::PositionList, acc.positions);
    out.body(tag + "-body-POSITIONS", "POSITIONS", acc.positions);
    out.record(tag + "-orders", records::Record::OrderList, acc.orders);
    out.body(tag + "-body-ORDERS", "ORDERS", acc.orders);
    out.record(tag + "-history", records::Record::OrderList, acc.order_history);
    out.body(tag + "-body-SHORT_LOCATE_ORDER", "SHORT_LOCATE_ORDER", acc.short_locates);
    for (std::size_t i = 0; i < acc.positions.size(); ++i) {
      out.record(tag + "-position-" + std::to_string(i), records::Record::Position, acc.positions[i]);
    }
    std::size_t n = 0;
    for (const json* list : {&acc.orders, &acc.order_history}) {
      for (const json& order : *list) {
        out.record(tag + "-order-" + std::to_string(n++), records::Record::Order, order);
        if (order.contains("legs") && order["legs"].is_array() && !order["legs"].empty()) {
          out.record(tag + "-leg-" + std::to_string(n), records::Record::OrderLeg, order["legs"][0]);
        }
      }
    }
  }
}

// Sends the connector's REST requests to the simulated platform's REST side and keeps
// its answers (rest_answers seeds) and the frames it pushes in reply (push_frame seeds).
void rest_seeds(SeedWriter& out, const std::string& stem, sb::Scenario s,
                const std::vector<std::string>& burst_frames) {
  namespace dx = orvane::dxtrade;
  constexpr std::string_view kBase = "https://sandbox.invalid";
  const std::string account = s.current_account.value_or(s.accounts.empty() ? std::string() : s.accounts.front().id);
  std::vector<std::string> symbols;
  for (const json& instrument : s.instruments) {
    if (instrument.contains("symbol") && instrument["symbol"].is_string()) symbols.push_back(instrument["symbol"]);
  }
  if (symbols.empty()) symbols.push_back("AAPL");
  for (const auto& [symbol, reaction] : s.rest.locates) {
    if (symbol != "*") symbols.push_back(symbol);
  }

  sb::RestState state;
  std::vector<std::string> pushed;
  std::size_t n = 0;
  auto exchange = [&](const char* method, const std::string& url, std::string body) {
    sb::RecordedRequest request{method, url.substr(kBase.size()), {}, std::move(body)};
    sb::RestExchange ex{request, s, state, account,
                        [&](std::string frame, std::uint32_t) { pushed.push_back(std::move(frame)); }};
    return sb::serve_rest(ex);
  };
  auto answer_seed = [&](char choice, const std::string& name, const sb::RestAnswer& answer) {
    out.write("rest_answers", stem + "-" + name + "-" + std::to_string(n++), std::string(1, choice) + answer.body);
  };

  const std::string& first = symbols.front();
  answer_seed(0, "suggest", exchange("GET", dx::search_symbols_url(kBase, first.substr(0, 2)), ""));
  answer_seed(0, "suggest-none", exchange("GET", dx::search_symbols_url(kBase, "ZZZZQ"), ""));
  for (const std::string& symbol : symbols) {
    answer_seed(1, "instrument-info", exchange("GET", dx::instrument_info_url(kBase, symbol), ""));
  }
  for (const char* type : {"MARKET", "LIMIT", "STOP_LIMIT"}) {
    const std::string payload = dx::order_payload({.account_id = account,
                                                   .symbol = first,
                                                   .side = "BUY",
                                                   .order_type = type,
                                                   .quantity = 10,
                                                   .limit_price = 101.25,
                                                   .stop_price = 100.5,
                                                   .time_in_force = "DAY",
                                                   .request_id = "gen-1"});
    answer_seed(2, "precheck", exchange("POST", std::string(kBase) + "/api/prospectiveMetrics/orders/single", payload));
    (void)exchange("POST", std::string(kBase) + "/api/orders/single", payload);
  }
  for (const std::string& symbol : symbols) {
    answer_seed(3, "locate", exchange("POST", dx::short_locate_issue_url(kBase, account, symbol, 100), ""));
  }
  answer_seed(3, "locate-accept", exchange("POST", dx::short_locate_accept_url(kBase, account, "900001"), ""));
  answer_seed(3, "locate-decline", exchange("POST", dx::short_locate_decline_url(kBase, account, "900002"), ""));
  (void)exchange("POST", dx::order_history_url(kBase, 0, 4102444800000), "");
  const std::vector<std::string> some(symbols.begin(), symbols.begin() + std::min<std::size_t>(symbols.size(), 3));
  (void)exchange("PUT", std::string(kBase) + "/api/marketdata", dx::quote_subscription_body(some));
  (void)exchange("PUT", std::string(kBase) + "/api/marketdepth", dx::depth_subscription_body(some, {}));
  (void)exchange("PUT", std::string(kBase) + "/api/timeandsale", dx::time_and_sales_subscription_body(some, {}));

  for (std::size_t i = 0; i < pushed.size(); ++i) out.frames(stem + "-rest-push-" + std::to_string(i), pushed[i]);
  std::vector<std::string> session = burst_frames;
  session.insert(session.end(), pushed.begin(), pushed.end());
  out.frames(stem + "-session-with-rest", join_frames(session));
}

// A gateway scenario for files without a "tws" section: one of everything.
sb::tws::Scenario sample_gateway() {
  sb::tws::Scenario s;
  s.managed_accounts = {"DU111", "U222"};
  s.next_order_id = 7;
  sb::tws::Contract aapl;
  aapl.con_id = 265598;
  aapl.symbol = "AAPL";
  aapl.sec_type = "STK";
  aapl.exchange = "SMART";
  aapl.primary_exchange = "NASDAQ";
  aapl.currency = "USD";
  aapl.description = "APPLE INC";
  s.positions = {{"DU111", aapl, 100, 150.25}, {"U222", aapl, -20, 10.5}};
  sb::tws::OpenOrderRow order;
  order.order_id = 3;
  order.contract = aapl;
  order.action = "SELL";
  order.total_quantity = 10;
  order.lmt_price = 320.5;
  order.aux_price = 300;
  order.order_type = "STP LMT";
  order.tif = "GTC";
  order.account = "DU111";
  order.status = sb::tws::OrderStatusRow{"Submitted", 4, 6, 320.25};
  s.open_orders = {order};
  s.account_summary = {{"DU111", "NetLiquidation", "100000.50", "USD"}, {"DU111", "AccountType", "INDIVIDUAL", ""}};
  s.pnl = {{"DU111", 42.5, 12.5, std::nullopt}};
  s.symbol_samples = {{aapl, {"OPT", "WAR"}}};
  sb::tws::ContractDetails details;
  details.contract = aapl;
  details.market_name = "NMS";
  details.min_tick = 0.01;
  details.long_name = "APPLE INC";
  details.time_zone_id = "US/Eastern";
  details.trading_hours = "20240301:0400-20240301:2000;20240302:CLOSED";
  details.sec_id_list = {{"ISIN", "US0378331005"}};
  details.min_size = 1;
  s.contracts = {details};
  s.borrow = {{"AAPL", 3.0, 250000.0, std::nullopt}};
  sb::tws::CompletedOrderRow done;
  done.contract = aapl;
  done.total_quantity = 10;
  done.lmt_price = 150.5;
  done.account = "DU111";
  done.perm_id = 1888000001;
  done.filled_quantity = 10;
  s.completed_orders = {done};
  sb::tws::ExecutionRow fill;
  fill.perm_id = 1888000001;
  fill.contract = aapl;
  fill.account = "DU111";
  fill.shares = 10;
  fill.price = 150.5;
  fill.cum_qty = 10;
  fill.avg_price = 150.5;
  s.executions = {fill};
  return s;
}

void gateway_seeds(SeedWriter& out, const std::string& stem, const sb::tws::Scenario& s) {
  using namespace sb::tws;
  std::vector<std::pair<std::string, Fields>> messages{
      {"hello", hello(176, s.connection_time)},
      {"next-valid-id", next_valid_id(s.next_order_id)},
      {"managed-accounts", managed_accounts(s.managed_accounts)},
      {"farm-notice", error(-1, 2104, "Market data farm connection is OK:usfarm")},
      {"request-error", error(9001, 200, "No security definition has been found for the request")},
  };
  for (std::size_t i = 0; i < s.positions.size(); ++i) {
    messages.push_back({"position-" + std::to_string(i), position(s.positions[i])});
  }
  messages.push_back({"position-end", position_end()});
  for (std::size_t i = 0; i < s.open_orders.size(); ++i) {
    const OpenOrderRow& row = s.open_orders[i];
    messages.push_back({"open-order-" + std::to_string(i), open_order(row)});
    if (row.status) messages.push_back({"order-status-" + std::to_string(i), order_status(row.order_id, *row.status)});
  }
  messages.push_back({"open-order-end", open_order_end()});
  for (std::size_t i = 0; i < s.account_summary.size(); ++i) {
    messages.push_back({"account-summary-" + std::to_string(i), account_summary(9002, s.account_summary[i])});
  }
  messages.push_back({"account-summary-end", account_summary_end(9002)});
  for (std::size_t i = 0; i < s.pnl.size(); ++i) {
    messages.push_back({"pnl-" + std::to_string(i), pnl(9003, s.pnl[i].daily, s.pnl[i].unrealized, s.pnl[i].realized)});
  }
  messages.push_back({"symbol-samples", symbol_samples(9004, s.symbol_samples)});
  for (std::size_t i = 0; i < s.contracts.size(); ++i) {
    messages.push_back({"contract-data-" + std::to_string(i), contract_data(9005, s.contracts[i])});
  }
  messages.push_back({"contract-data-end", contract_data_end(9005)});
  for (std::size_t i = 0; i < s.borrow.size(); ++i) {
    const BorrowRow& row = s.borrow[i];
    if (row.shortable)
      messages.push_back({"tick-shortable-" + std::to_string(i), tick_generic(9006, 46, *row.shortable)});
    if (row.shortable_shares) {
      messages.push_back({"tick-shortable-shares-" + std::to_string(i), tick_size(9006, 89, *row.shortable_shares)});
    }
  }
  for (std::size_t i = 0; i < s.completed_orders.size(); ++i) {
    messages.push_back({"completed-order-" + std::to_string(i),
                        completed_order(s.completed_orders[i], "20240301 09:30:05 US/Eastern")});
  }
  messages.push_back({"completed-orders-end", completed_orders_end()});
  for (std::size_t i = 0; i < s.executions.size(); ++i) {
    messages.push_back({"execution-" + std::to_string(i), exec_details(9007, s.executions[i], "20240301-14:30:05")});
  }
  messages.push_back({"executions-end", exec_details_end(9007)});

  std::string stream;
  for (const auto& [name, fields] : messages) {
    const std::string framed = to_frame(fields);
    out.write("tws_message", stem + "-" + name, std::string_view(framed).substr(4));
    stream += framed;
  }
  // Whole, in small pieces, and in pieces that cut length prefixes apart.
  out.write("tws_stream", stem + "-whole", std::string(1, '\0') + stream);
  out.write("tws_stream", stem + "-pieces", std::string("\x03\x01\x07\x40", 4) + stream);
  out.write("tws_stream", stem + "-prefix-cuts", std::string("\x02\x02\x03", 3) + stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  try {
    const fs::path source(argv[1]);
    SeedWriter out{fs::path(argv[2])};
    std::vector<fs::path> scenarios;
    for (const auto& entry : fs::directory_iterator(source / "sandbox" / "scenarios")) {
      if (entry.path().extension() == ".json") scenarios.push_back(entry.path());
    }
    std::sort(scenarios.begin(), scenarios.end());
    bool gateway_from_file = false;
    for (const fs::path& file : scenarios) {
      const std::string stem = file.stem().string();
      auto scenario = sb::load_scenario_file(file.string());
      if (!scenario) throw std::runtime_error(file.string() + ": " + scenario.error());
      push_seeds(out, stem, *scenario);
      const std::string current = scenario->current_account.value_or(
          scenario->accounts.empty() ? std::string() : scenario->accounts.front().id);
      rest_seeds(out, stem, *scenario, burst(*scenario, current));
      if (scenario->raw.is_object() && scenario->raw.contains("tws")) {
        auto gateway = sb::tws::scenario_from_json(scenario->raw["tws"]);
        if (!gateway) throw std::runtime_error(file.string() + ": " + gateway.error());
        gateway_seeds(out, stem, *gateway);
        gateway_from_file = true;
      }
    }
    if (!gateway_from_file) gateway_seeds(out, "sample", sample_gateway());
    const fs::path example = source / "config.example.toml";
    if (fs::exists(example)) {
      std::ifstream in(example, std::ios::binary);
      out.write("config", "config.example.toml",
                std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    std::printf("%zu seeds written to %s\n", out.count(), argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
