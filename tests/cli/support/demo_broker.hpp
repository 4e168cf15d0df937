#pragma once
// The simulated platform's data without a connection, for in-process runs of the commands that
// see what the end-to-end runs see: the state a connect leaves (the platform's connect burst,
// decoded and applied as the push reader does) and a FakeBroker whose lookups and quotes the
// simulated platform's REST side answers, read as the DXtrade connector reads them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "broker_state.hpp"
#include "cli/support/fake_broker.hpp"
#include "platform/dx_rest.hpp"
#include "scenario.hpp"
#include "timings.hpp"

namespace orvane::testing {

// sandbox/scenarios/demo.json as the platform loads it.
sandbox::Scenario demo_scenario();

// What connecting to a platform of `scenario` leaves: its current account's burst and the
// account switch the connect makes, applied.
BrokerState connected_state(const sandbox::Scenario& scenario);

class DemoBroker : public FakeBroker {
 public:
  explicit DemoBroker(sandbox::Scenario scenario) : scenario_(std::move(scenario)) {}

  Result<std::vector<SymbolMatch>> search_symbols(std::string_view query) override;
  Result<Instrument> instrument_info(std::string_view symbol) override;
  // The quotes the platform pushes for a subscription of `symbols`, sent as the stream's events.
  Result<QuoteRequestAnswer> request_quotes(TextList symbols, std::chrono::steady_clock::time_point deadline) override;
  // The orders the platform pushes for a history request, sent as the stream's events.
  Status request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;

 private:
  // The platform's answer to one request of the session on the current account; the frames it
  // pushes for it go to `pushes`.
  sandbox::RestAnswer serve(std::string method, std::string target, std::string body,
                            std::vector<std::string>* pushes = nullptr);

  std::mutex mutex_;
  sandbox::Scenario scenario_;
  sandbox::RestState rest_;
};

// What a command wrote and its exit status.
struct CommandRun {
  int status = 0;
  std::string out;
  std::string err;
};

// The whole command line in-process (as the program runs it, from parsing to the handler's
// output) against `broker` connected with `state`, with `timings` for the handler's waits.
CommandRun run_command(const std::vector<std::string>& args, const std::shared_ptr<FakeBroker>& broker,
                       const BrokerState& state, Timings timings = {});

// In-process runs of the commands against the simulated platform's data: the demo account,
// or the scenario as a test changed it before its first run.
class DemoSession : public ::testing::Test {
 protected:
  // The line every run writes first.
  static constexpr const char* kConnecting = "Connecting to http://127.0.0.1:8080 (Dxtrade)...\n";

  // The command line against a DemoBroker of `scenario`, connected with the state it leaves.
  CommandRun run(const std::vector<std::string>& args, Timings timings = {});
  // Runs a view: it ends with 0, and standard output holds the document alone.
  std::string document(const std::vector<std::string>& args);
  nlohmann::json json_document(const std::vector<std::string>& args);

  sandbox::Scenario scenario = demo_scenario();
};

}  // namespace orvane::testing
