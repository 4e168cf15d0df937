#include "cli/support/demo_broker.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "dxtrade/history_locates.hpp"
#include "dxtrade/http_client.hpp"
#include "dxtrade/instrument_lookup.hpp"
#include "dxtrade/market_data.hpp"
#include "dxtrade/model_json.hpp"
#include "dxtrade/push_message.hpp"
#include "entry/entry.hpp"
#include "platform/dx_platform.hpp"

namespace orvane::testing {

namespace {

// The events of pushed frames, as the push reader hands them on.
std::vector<StateEvent> events_of(const std::vector<std::string>& frames) {
  std::vector<StateEvent> events;
  for (const std::string& frame : frames) {
    for (dxtrade::PushMessage& message : dxtrade::decode_frame(frame).messages) {
      dxtrade::expand(std::move(message), [&](StateEvent&& e) { events.push_back(std::move(e)); });
    }
  }
  return events;
}

std::string current_account(const sandbox::Scenario& scenario) {
  if (scenario.current_account) return *scenario.current_account;
  return scenario.accounts.empty() ? std::string() : scenario.accounts.front().id;
}

}  // namespace

sandbox::Scenario demo_scenario() {
  auto scenario = sandbox::load_scenario_file(ORVANE_SOURCE_DIR "/sandbox/scenarios/demo.json");
  if (!scenario) throw std::runtime_error("demo scenario: " + scenario.error());
  return std::move(*scenario);
}

BrokerState connected_state(const sandbox::Scenario& scenario) {
  // A connect reads the burst, then switches to the account (the current one too), and the
  // platform pushes the account's book again.
  const std::string account = current_account(scenario);
  std::vector<std::string> frames = sandbox::connect_burst(scenario, account);
  if (const sandbox::ScenarioAccount* current = scenario.find_account(account)) {
    for (std::string& frame : sandbox::switch_frames(*current)) frames.push_back(std::move(frame));
  }
  BrokerState state;
  for (StateEvent& event : events_of(frames)) state.apply(std::move(event));
  return state;
}

sandbox::RestAnswer DemoBroker::serve(std::string method, std::string target, std::string body,
                                      std::vector<std::string>* pushes) {
  sandbox::RecordedRequest request{std::move(method), std::move(target), {}, std::move(body)};
  std::lock_guard lock(mutex_);
  sandbox::RestExchange exchange{request, scenario_, rest_, current_account(scenario_),
                                 [pushes](std::string frame, std::uint32_t) {
                                   if (pushes) pushes->push_back(std::move(frame));
                                 }};
  return sandbox::serve_rest(exchange);
}

Result<std::vector<SymbolMatch>> DemoBroker::search_symbols(std::string_view query) {
  const std::string target = dxtrade::search_symbols_url("", query);
  sandbox::RestAnswer answer = serve("GET", target, "");
  if (answer.status != 200) return fail(CoreError::http(fmt::format("HTTP {} from {}", answer.status, target)));
  return dxtrade::read_symbol_matches(answer.body);
}

Result<Instrument> DemoBroker::instrument_info(std::string_view symbol) {
  const std::string target = dxtrade::instrument_info_url("", symbol);
  sandbox::RestAnswer answer = serve("GET", target, "");
  if (answer.status != 200) return fail(CoreError::http(fmt::format("HTTP {} from {}", answer.status, target)));
  return dxtrade::read_json_record<Instrument>(answer.body);
}

Result<QuoteRequestAnswer> DemoBroker::request_quotes(TextList symbols,
                                                      std::chrono::steady_clock::time_point deadline) {
  // As the connector asks: each instrument looked up (one the platform does not know gets no
  // quote, the others name their price increment), then the instruments subscribed, then
  // their quotes.
  QuoteRequestAnswer answer;
  std::vector<std::string> known;
  for (const std::string& symbol : symbols) {
    auto instrument = instrument_info(symbol);
    if (!instrument && instrument.error().message().starts_with("HTTP 404")) {
      answer.refused.emplace_back(symbol, "the platform does not know this instrument");
      continue;
    }
    if (instrument && instrument->priceIncrement && *instrument->priceIncrement > 0) {
      answer.price_increments.emplace_back(symbol, *instrument->priceIncrement);
    }
    known.push_back(symbol);
  }
  std::vector<std::string> pushes;
  if (!known.empty()) {
    serve("PUT", "/api/instruments/subscribeInstrumentSymbols", dxtrade::instrument_subscription_body(known), &pushes);
    serve("PUT", "/api/marketdata", dxtrade::quote_subscription_body(known), &pushes);
  }
  quote_events = events_of(pushes);
  if (auto base = FakeBroker::request_quotes(symbols, deadline); !base) return base;
  return answer;
}

Status DemoBroker::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  std::vector<std::string> pushes;
  serve("POST", dxtrade::order_history_url("", from_ms, to_ms), "", &pushes);
  after_request = events_of(pushes);
  return FakeBroker::request_order_history(from_ms, to_ms);
}

CommandRun run_command(const std::vector<std::string>& args, const std::shared_ptr<FakeBroker>& broker,
                       const BrokerState& state, Timings timings) {
  cli::Backends backends;
  backends.load_config = [](const std::optional<std::string>&) -> Result<Config> {
    Config config;
    config.broker.base_url = "http://127.0.0.1:8080";
    return config;
  };
  backends.connect_dxtrade = [&](const Config&) -> Result<BrokerConnection> {
    return FakeBroker::connect(broker, state);
  };
  backends.connect_ibkr = [](const Config&) -> Result<BrokerConnection> {
    return fail(CoreError::config("no IBKR gateway here"));
  };
  RecordingOutput output;
  cli::HandlerContext ctx{output};
  ctx.timings = timings;
  CommandRun run;
  run.status = cli::main_with(args, backends, ctx);
  run.out = std::move(output.out_text);
  run.err = std::move(output.err_text);
  return run;
}

CommandRun DemoSession::run(const std::vector<std::string>& args, Timings timings) {
  return run_command(args, std::make_shared<DemoBroker>(scenario), connected_state(scenario), timings);
}

std::string DemoSession::document(const std::vector<std::string>& args) {
  CommandRun r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kConnecting);
  return r.out;
}

nlohmann::json DemoSession::json_document(const std::vector<std::string>& args) {
  const std::string text = document(args);
  EXPECT_TRUE(nlohmann::json::accept(text)) << text;
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace orvane::testing
