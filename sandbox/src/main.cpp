// orvane-sandbox: the simulated brokers on loopback, for the demo and manual runs.
//   orvane-sandbox --scenario FILE [--port N] [--tls] [--tws-port N]
// The first line on standard output names the address ("listening on 127.0.0.1:PORT");
// with --tws-port, a later line names the TWS gateway's ("tws listening on 127.0.0.1:PORT").
// Runs until SIGTERM or SIGINT.

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dx_platform.hpp"
#include "scenario.hpp"
#include "tws_gateway/gateway.hpp"

namespace {

// Blocks until SIGTERM or SIGINT arrives (both are blocked in every thread first).
void wait_for_stop_signal(sigset_t& signals) {
  int received = 0;
  sigwait(&signals, &received);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated broker platforms for orvane-cli"};
  std::string scenario_path;
  std::uint16_t port = 0;
  bool tls = false;
  app.add_option("--scenario", scenario_path, "Scenario file (JSON)")->required();
  app.add_option("--port", port, "Port of the DXtrade platform (0 picks a free one)");
  app.add_flag("--tls", tls, "Serve https/wss with a generated certificate (its authority is printed)");
  int tws_port = -1;
  app.add_option("--tws-port", tws_port,
                 "Also serve the scenario's \"tws\" section as a TWS gateway on this port (0 picks a free one)")
      ->check(CLI::Range(0, 65535));
  CLI11_PARSE(app, argc, argv);

  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto scenario = orvane::sandbox::load_scenario_file(scenario_path);
  if (!scenario) {
    std::fprintf(stderr, "orvane-sandbox: %s\n", scenario.error().c_str());
    return 1;
  }

  orvane::sandbox::DxPlatform platform(*scenario);
  orvane::sandbox::PlatformOptions options;
  options.port = port;
  options.tls = tls;
  if (auto started = platform.start(options); !started) {
    std::fprintf(stderr, "orvane-sandbox: %s\n", started.error().c_str());
    return 1;
  }
  std::optional<orvane::sandbox::tws::Gateway> gateway;
  if (tws_port >= 0) {
    auto section = scenario->raw.find("tws");
    if (section == scenario->raw.end()) {
      std::fprintf(stderr, "orvane-sandbox: the scenario has no \"tws\" section\n");
      return 1;
    }
    auto tws_scenario = orvane::sandbox::tws::scenario_from_json(*section);
    if (!tws_scenario) {
      std::fprintf(stderr, "orvane-sandbox: %s\n", tws_scenario.error().c_str());
      return 1;
    }
    gateway.emplace(std::move(*tws_scenario));
    if (auto started = gateway->start("127.0.0.1", static_cast<std::uint16_t>(tws_port)); !started) {
      std::fprintf(stderr, "orvane-sandbox: %s\n", started.error().c_str());
      return 1;
    }
  }
  std::printf("listening on %s:%u\n", options.address.c_str(), static_cast<unsigned>(platform.port()));
  if (tls) std::printf("%s", platform.ca_pem().c_str());
  if (gateway) std::printf("tws listening on %s\n", gateway->address().c_str());
  std::fflush(stdout);

  wait_for_stop_signal(signals);
  if (gateway) gateway->stop();
  platform.stop();
  return 0;
}
