// Whole orvane-cli processes against the simulated platforms:
//  - startup: `orvane-cli --version` against a C++ program that prints one line with
//    std::cout (bench/hello.cpp), the two run alternately;
//  - status: `orvane-cli status` against the DXtrade sandbox pushing a large initial burst
//    with heartbeats every 50 ms, the configured account already current and its stock route
//    present, so the only fixed waits are the protocol's (3 s after the accounts frame, then
//    the 2 s sleep and the 2 s drain after the account switch);
//  - status-demo: `orvane-cli status` against the demo scenario as it is, heartbeats 10 s
//    apart: a connect-time read must end at its phase's deadline, not at the next heartbeat;
//  - ibkr: `orvane-cli --broker ibkr status` against the simulated TWS gateway;
//  - ibkr-nagle: the same against a second gateway whose sockets keep Nagle's algorithm on,
//    where a client that delays its acknowledgements stalls on every small exchange;
//  - agent-warm, agent-cold: `orvane-cli status` against the demo platform answered by a
//    running agent (against `--version` in the same runs), and the same run cold.
// Needs a credential store (bench/run starts a private keyring session).
//
//   cli_bench --cli PATH --reference PATH --sandbox PATH --scenario DEMO.json [--runs N] [--startup-runs N]
//             [--burst-mb N]
//   cli_bench --cli PATH --reference PATH --startup-only [--startup-runs N]
//
// Prints the detail of every measurement, then one line per figure.

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "burst.hpp"
#include "credentials.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr double kFixedWaits = 7.0;  // seconds: 3 after the accounts frame, 2 of sleep, 2 of drain
constexpr const char* kAccount = "DX-PAPER-1001";

struct Sample {
  double wall = 0;
  double cpu = 0;
  long rss_kb = 0;
  int status = 0;
  std::string out, err;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Reads a pipe to its end on a thread of its own, so neither pipe can fill up and block.
std::thread drain_into(int fd, std::string& text) {
  return std::thread([fd, &text] {
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
  });
}

// Runs `argv` to its end; wall time from the parent, CPU time and peak resident size from
// the child's resource usage.
Sample run(std::vector<std::string> argv) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  Sample s;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  std::thread out_reader = drain_into(out[0], s.out);
  std::thread err_reader = drain_into(err[0], s.err);
  rusage usage{};
  wait4(pid, &s.status, 0, &usage);
  s.wall = std::chrono::duration<double>(Clock::now() - start).count();
  out_reader.join();
  err_reader.join();
  s.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  s.rss_kb = usage.ru_maxrss;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The demo scenario with heartbeats every 50 ms and, for the current account, positions and
// orders that make its initial burst about `bytes` long.
json large_scenario(const std::string& demo_path, std::size_t bytes, std::size_t& positions, std::size_t& orders) {
  std::ifstream in(demo_path);
  json scenario = json::parse(in);
  scenario["push"]["heartbeat_ms"] = 50;
  for (json& account : scenario["accounts"]) {
    if (account["id"] != kAccount) continue;
    const orvane::bench::Book book = orvane::bench::make_book(bytes, kAccount);
    account["positions"] = json::parse(book.positions);
    account["orders"] = json::parse(book.orders);
    positions = book.position_count;
    orders = book.order_count;
  }
  return scenario;
}

struct Sandbox {
  pid_t pid = 0;
  std::string address, tws_address;
  ~Sandbox() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Starts the sandbox and waits for the lines that name its addresses.
bool start_sandbox(Sandbox& sandbox, const std::string& program, const std::string& scenario) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<std::string> argv = {program, "--scenario", scenario, "--port", "0", "--tws-port", "0"};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (posix_spawn(&sandbox.pid, program.c_str(), &actions, nullptr, args.data(), environ) != 0) return false;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char line[512];
  while ((sandbox.address.empty() || sandbox.tws_address.empty()) && std::fgets(line, sizeof line, lines)) {
    std::string_view text(line);
    if (text.starts_with("listening on ")) sandbox.address = text.substr(13, text.find_first_of(" \n", 13) - 13);
    if (text.starts_with("tws listening on ")) {
      sandbox.tws_address = text.substr(17, text.find_first_of(" \n", 17) - 17);
    }
  }
  // The sandbox writes nothing more; closing our end is harmless.
  std::fclose(lines);
  return !sandbox.address.empty() && !sandbox.tws_address.empty();
}

std::string figure(bool ok) { return ok ? "ok" : "MISS"; }

// CPU seconds the process `pid` has used so far (user and system), from /proc.
double process_cpu(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--write-scenario") {
    std::size_t positions = 0, orders = 0;
    const json scenario =
        large_scenario(std::string(args[1]), std::stoul(std::string(args[2])) << 20, positions, orders);
    std::ofstream(std::string(args[3])) << scenario.dump();
    fmt::print("{} {}\n", positions, orders);
    return 0;
  }
  std::string cli, reference, sandbox_program, demo;
  int runs = 5, startup_runs = 50;
  std::size_t burst_mb = 5;
  const bool startup_only = std::find(args.begin(), args.end(), "--startup-only") != args.end();
  std::erase(args, "--startup-only");
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--cli") cli = args[i + 1];
    if (args[i] == "--reference") reference = args[i + 1];
    if (args[i] == "--sandbox") sandbox_program = args[i + 1];
    if (args[i] == "--scenario") demo = args[i + 1];
    if (args[i] == "--runs") runs = std::stoi(std::string(args[i + 1]));
    if (args[i] == "--startup-runs") startup_runs = std::stoi(std::string(args[i + 1]));
    if (args[i] == "--burst-mb") burst_mb = std::stoul(std::string(args[i + 1]));
  }
  if (cli.empty() || reference.empty() || (!startup_only && (sandbox_program.empty() || demo.empty()))) {
    std::fprintf(stderr,
                 "usage: cli_bench --cli PATH --reference PATH (--sandbox PATH --scenario DEMO.json [--runs N] | "
                 "--startup-only) [--startup-runs N]\n");
    return 2;
  }

  char dir_template[] = "/tmp/cli_bench.XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::filesystem::path dir = dir_template;
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};

  // 1. Start-up, side by side with the reference program, so both see the same machine.
  std::vector<double> startup_wall, startup_cpu, reference_wall, reference_cpu;
  for (int i = 0; i < startup_runs; ++i) {
    Sample s = run({cli, "--version"});
    if (s.status != 0 || !s.out.starts_with("orvane-cli ")) {
      std::fprintf(stderr, "--version failed: %s%s\n", s.out.c_str(), s.err.c_str());
      return 1;
    }
    startup_wall.push_back(s.wall);
    startup_cpu.push_back(s.cpu);
    Sample r = run({reference});
    if (r.status != 0 || r.out != "hello\n") {
      std::fprintf(stderr, "the reference program failed: %s%s\n", r.out.c_str(), r.err.c_str());
      return 1;
    }
    reference_wall.push_back(r.wall);
    reference_cpu.push_back(r.cpu);
  }
  const double startup_ms = median(startup_wall) * 1000;
  const double reference_ms = median(reference_wall) * 1000;
  const double startup_ratio = startup_ms / reference_ms;
  auto print_startup = [&] {
    fmt::print("--version          {:8.2f} ms  {:8.2f} ms  {:8.2f} ms\n", startup_ms,
               *std::min_element(startup_wall.begin(), startup_wall.end()) * 1000, median(startup_cpu) * 1000);
    fmt::print("one-line C++       {:8.2f} ms  {:8.2f} ms  {:8.2f} ms\n", reference_ms,
               *std::min_element(reference_wall.begin(), reference_wall.end()) * 1000, median(reference_cpu) * 1000);
  };
  auto print_startup_figure = [&] {
    fmt::print("startup: {:.1f}x a one-line C++ program ({:.2f} ms against {:.2f} ms) (target: at most 3x) {}\n",
               startup_ratio, startup_ms, reference_ms, figure(startup_ratio <= 3));
  };
  if (startup_only) {
    fmt::print("cli: {} --version runs, each next to a run of the reference\n", startup_runs);
    fmt::print("                   wall median     wall min   cpu median\n");
    print_startup();
    print_startup_figure();
    return 0;
  }

  // 2. The platforms, the configuration and the credentials. The scenario is written by a
  // child process: a process's peak resident size counts the memory of the process that
  // started it, so this one stays small.
  const std::string scenario_path = (dir / "scenario.json").string();
  Sample written = run({argv[0], "--write-scenario", demo, std::to_string(burst_mb), scenario_path});
  std::size_t positions = 0, orders = 0;
  if (written.status != 0 || std::sscanf(written.out.c_str(), "%zu %zu", &positions, &orders) != 2) {
    std::fprintf(stderr, "cannot write the scenario: %s\n", written.err.c_str());
    return 1;
  }
  std::ifstream demo_file(demo);
  const json users = json::parse(demo_file)["users"];  // the large scenario keeps the demo's users
  Sandbox sandbox;
  if (!start_sandbox(sandbox, sandbox_program, scenario_path)) {
    std::fprintf(stderr, "the sandbox did not start\n");
    return 1;
  }
  const std::filesystem::path appdata = dir / "appdata";
  std::filesystem::create_directories(appdata / "orvane");
  std::ofstream(appdata / "orvane" / "config.toml") << fmt::format(
      "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"http://{}\"\ngateway_address = \"{}\"\n\n"
      "[account]\nid = \"{}\"\nallow_live = false\n",
      sandbox.address, sandbox.tws_address, kAccount);
  // The gateway manages its own paper account, not the platform's, so the IBKR runs read a
  // configuration that names no account.
  const std::string ibkr_config = (dir / "ibkr.toml").string();
  std::ofstream(ibkr_config) << fmt::format(
      "[broker]\nbase_url = \"http://{}\"\ngateway_address = \"{}\"\n\n[account]\nallow_live = false\n",
      sandbox.address, sandbox.tws_address);
  // The demo scenario once more, its gateway writing with Nagle's algorithm on; its platform
  // is the demo's as it is (heartbeats 10 s apart).
  const std::string nagle_path = (dir / "nagle.json").string();
  {
    std::ifstream in(demo);
    json nagle = json::parse(in);
    nagle["tws"]["nagle"] = true;
    std::ofstream(nagle_path) << nagle.dump();
  }
  Sandbox nagle_sandbox;
  if (!start_sandbox(nagle_sandbox, sandbox_program, nagle_path)) {
    std::fprintf(stderr, "the Nagle sandbox did not start\n");
    return 1;
  }
  const std::string nagle_config = (dir / "ibkr-nagle.toml").string();
  std::ofstream(nagle_config) << fmt::format(
      "[broker]\nbase_url = \"http://{}\"\ngateway_address = \"{}\"\n\n[account]\nallow_live = false\n",
      nagle_sandbox.address, nagle_sandbox.tws_address);
  const std::string demo_config = (dir / "demo.toml").string();
  std::ofstream(demo_config) << fmt::format(
      "[broker]\nbase_url = \"http://{}\"\n\n[account]\nid = \"{}\"\nallow_live = false\n", nagle_sandbox.address,
      kAccount);
  setenv("APPDATA", appdata.c_str(), 1);
  const json& user = users[0];
  if (!orvane::store_credential("username", user["username"].get<std::string>()) ||
      !orvane::store_credential("password", user["password"].get<std::string>())) {
    std::fprintf(stderr, "cannot store the credentials: is a credential store running?\n");
    return 1;
  }

  // 3. status and ibkr status, interleaved.
  std::vector<double> status_wall, status_cpu, ibkr_wall, ibkr_cpu, sandbox_cpu, nagle_wall, demo_wall;
  long status_rss = 0, ibkr_rss = 0;
  const std::string orders_line = fmt::format("Orders:    {}\n", orders);
  for (int i = 0; i < runs; ++i) {
    const double sandbox_before = process_cpu(sandbox.pid);
    Sample s = run({cli, "status"});
    sandbox_cpu.push_back(process_cpu(sandbox.pid) - sandbox_before);
    if (s.status != 0 || s.out.find(orders_line) == std::string::npos) {
      std::fprintf(stderr, "status failed (%d): %s%s\n", s.status, s.out.c_str(), s.err.c_str());
      return 1;
    }
    status_wall.push_back(s.wall);
    status_cpu.push_back(s.cpu);
    status_rss = std::max(status_rss, s.rss_kb);
    Sample b = run({cli, "-c", ibkr_config, "--broker", "ibkr", "status"});
    if (b.status != 0 || b.out.find("=== Account Status ===") == std::string::npos) {
      std::fprintf(stderr, "ibkr status failed (%d): %s%s\n", b.status, b.out.c_str(), b.err.c_str());
      return 1;
    }
    ibkr_wall.push_back(b.wall);
    ibkr_cpu.push_back(b.cpu);
    ibkr_rss = std::max(ibkr_rss, b.rss_kb);
    Sample n = run({cli, "-c", nagle_config, "--broker", "ibkr", "status"});
    if (n.status != 0 || n.out != b.out) {
      std::fprintf(stderr, "ibkr status against the Nagle gateway failed (%d): %s%s\n", n.status, n.out.c_str(),
                   n.err.c_str());
      return 1;
    }
    nagle_wall.push_back(n.wall);
    Sample d = run({cli, "-c", demo_config, "status"});
    if (d.status != 0 || d.out.find("=== Account Status ===") == std::string::npos) {
      std::fprintf(stderr, "status against the demo platform failed (%d): %s%s\n", d.status, d.out.c_str(),
                   d.err.c_str());
      return 1;
    }
    demo_wall.push_back(d.wall);
  }

  // 4. The agent: commands answered by a running agent, spaced as a person or a script spaces
  // them (0.3 s apart, so the agent is idle between them), each next to a run of `--version`;
  // `status` cold; and an order sent through the agent next to the same order sent cold. The
  // agents' sockets go in a runtime folder of this run's own.
  const std::filesystem::path runtime = dir / "run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("ORVANE_NO_AGENT");
  const std::string agent_config = (dir / "agent.toml").string();
  std::ofstream(agent_config) << fmt::format(
      "[broker]\nbase_url = \"http://{}\"\ngateway_address = \"{}\"\n\n[account]\nid = \"{}\"\nallow_live = "
      "false\n\n[agent]\nenabled = true\nidle_timeout = 300\n",
      nagle_sandbox.address, sandbox.tws_address, kAccount);
  const std::string ibkr_agent_config = (dir / "ibkr-agent.toml").string();
  std::ofstream(ibkr_agent_config) << fmt::format(
      "[broker]\nbase_url = \"http://{}\"\ngateway_address = \"{}\"\n\n[account]\nallow_live = false\n\n[agent]\n"
      "enabled = true\nidle_timeout = 300\n",
      nagle_sandbox.address, sandbox.tws_address);
  struct AgentStop {
    std::string cli, config, broker;
    ~AgentStop() { run({cli, "-c", config, "--broker", broker, "agent", "stop"}); }
  } agent_stop{cli, agent_config, "dxtrade"}, ibkr_agent_stop{cli, ibkr_agent_config, "ibkr"};
  for (const AgentStop* agent : {&agent_stop, &ibkr_agent_stop}) {
    Sample started = run({cli, "-c", agent->config, "--broker", agent->broker, "agent", "start"});
    if (started.status != 0) {
      std::fprintf(stderr, "agent start failed (%d): %s%s\n", started.status, started.out.c_str(), started.err.c_str());
      return 1;
    }
  }
  constexpr int kSpacedRuns = 20;
  constexpr auto kSpacing = std::chrono::milliseconds(300);
  struct Warm {
    std::vector<double> wall;
    std::string out;
    double median_ms() const { return median(wall) * 1000; }
    double slowest_ms() const { return *std::max_element(wall.begin(), wall.end()) * 1000; }
  };
  std::vector<double> version_wall;
  // `command` through the agent of `config`, kSpacedRuns times kSpacing apart, each next to a
  // `--version`; nothing when a run fails.
  auto spaced = [&](const std::vector<std::string>& command) -> std::optional<Warm> {
    Warm warm;
    for (int i = 0; i < kSpacedRuns; ++i) {
      std::this_thread::sleep_for(kSpacing);
      Sample w = run(command);
      if (w.status != 0 || !w.err.empty() || (!warm.out.empty() && w.out != warm.out)) {
        std::fprintf(stderr, "%s through the agent failed (%d): %s%s\n", command.back().c_str(), w.status,
                     w.out.c_str(), w.err.c_str());
        return std::nullopt;
      }
      warm.out = w.out;
      warm.wall.push_back(w.wall);
      std::this_thread::sleep_for(kSpacing);
      version_wall.push_back(run({cli, "--version"}).wall);
    }
    return warm;
  };
  auto warm = spaced({cli, "-c", agent_config, "status"});
  auto warm_ibkr = spaced({cli, "-c", ibkr_agent_config, "--broker", "ibkr", "status"});
  if (!warm || !warm_ibkr) return 1;
  std::vector<double> cold_wall;
  for (int i = 0; i < runs; ++i) {
    Sample c = run({cli, "-c", agent_config, "--no-agent", "status"});
    if (c.status != 0 || c.out != warm->out) {
      std::fprintf(stderr, "cold status failed or differs (%d): %s%s\n", c.status, c.out.c_str(), c.err.c_str());
      return 1;
    }
    cold_wall.push_back(c.wall);
  }
  // The same limit order warm and cold, a person's pause apart; each is confirmed with --yes.
  std::vector<double> warm_order_wall, cold_order_wall;
  for (int i = 0; i < runs; ++i) {
    for (bool through_agent : {true, false}) {
      std::this_thread::sleep_for(kSpacing);
      std::vector<std::string> order = {cli,    "-c", agent_config, "order", "buy",
                                        "AAPL", "1",  "--limit",    "189",   "--yes"};
      if (!through_agent) order.insert(order.begin() + 3, "--no-agent");
      Sample o = run(order);
      if (o.status != 0 || o.out.find(": WORKING") == std::string::npos) {
        std::fprintf(stderr, "the order failed (%d): %s%s\n", o.status, o.out.c_str(), o.err.c_str());
        return 1;
      }
      (through_agent ? warm_order_wall : cold_order_wall).push_back(o.wall);
    }
  }
  const double version_ms = median(version_wall) * 1000;
  const double cold_ms = median(cold_wall) * 1000;
  const double gain = cold_ms / warm->median_ms();
  const double warm_order_ms = median(warm_order_wall) * 1000;
  const double cold_order_ms = median(cold_order_wall) * 1000;
  const double order_gain = cold_order_ms / warm_order_ms;

  const double status_over_ms = (median(status_wall) - kFixedWaits) * 1000;
  const double status_cpu_ms = median(status_cpu) * 1000;
  const double demo_over_ms = (median(demo_wall) - kFixedWaits) * 1000;
  const double status_rss_mb = static_cast<double>(status_rss) / 1024;
  const double ibkr_ms = median(ibkr_wall) * 1000;
  const double nagle_ms = median(nagle_wall) * 1000;
  const double nagle_ratio = nagle_ms / ibkr_ms;
  fmt::print("cli: {} --version runs; {} status runs against a burst of {} positions and {} orders; {} ibkr runs\n",
             startup_runs, runs, positions, orders, runs);
  fmt::print("                   wall median     wall min   cpu median   peak RSS\n");
  print_startup();
  fmt::print("status             {:9.3f} s  {:9.3f} s  {:8.1f} ms  {:6.1f} MB\n", median(status_wall),
             *std::min_element(status_wall.begin(), status_wall.end()), status_cpu_ms, status_rss_mb);
  fmt::print("(the sandbox spent a median {:.0f} ms of CPU serving each status run; it counts in the wall time)\n",
             median(sandbox_cpu) * 1000);
  fmt::print("status, demo       {:9.3f} s  {:9.3f} s\n", median(demo_wall),
             *std::min_element(demo_wall.begin(), demo_wall.end()));
  fmt::print("--broker ibkr      {:8.1f} ms  {:8.1f} ms  {:8.1f} ms  {:6.1f} MB\n", ibkr_ms,
             *std::min_element(ibkr_wall.begin(), ibkr_wall.end()) * 1000, median(ibkr_cpu) * 1000,
             static_cast<double>(ibkr_rss) / 1024);
  fmt::print("ibkr, Nagle gateway {:7.1f} ms  {:8.1f} ms\n", nagle_ms,
             *std::min_element(nagle_wall.begin(), nagle_wall.end()) * 1000);
  fmt::print("{} runs through the agents, {} ms apart:  median   slowest\n", kSpacedRuns, kSpacing.count());
  fmt::print("status, agent      {:8.2f} ms  {:8.2f} ms\n", warm->median_ms(), warm->slowest_ms());
  fmt::print("ibkr status, agent {:8.2f} ms  {:8.2f} ms\n", warm_ibkr->median_ms(), warm_ibkr->slowest_ms());
  fmt::print("--version          {:8.2f} ms\n", version_ms);
  fmt::print("status, cold       {:8.2f} ms\n", cold_ms);
  fmt::print("order, agent       {:8.2f} ms\n", warm_order_ms);
  fmt::print("order, cold        {:8.2f} ms\n", cold_order_ms);
  print_startup_figure();
  for (const auto& [name, w] : {std::pair{"agent-warm", &*warm}, std::pair{"agent-warm-ibkr", &*warm_ibkr}}) {
    const double median_ratio = w->median_ms() / version_ms;
    const double slowest_ratio = w->slowest_ms() / version_ms;
    fmt::print("{}: {:.1f}x orvane-cli --version at the median ({:.2f} ms against {:.2f} ms) (target: at most 3x) {}\n",
               name, median_ratio, w->median_ms(), version_ms, figure(median_ratio <= 3));
    fmt::print("{}-slowest: {:.1f}x orvane-cli --version ({:.2f} ms) (target: at most 5x) {}\n", name, slowest_ratio,
               w->slowest_ms(), figure(slowest_ratio <= 5));
  }
  fmt::print("agent-cold: {:.0f} ms, {:.0f}x the status answered by the agent (target: more than 100x) {}\n", cold_ms,
             gain, figure(gain > 100));
  fmt::print("agent-order: {:.0f} ms, {:.0f}x faster than the same order cold ({:.0f} ms) (target: at least 20x) {}\n",
             warm_order_ms, order_gain, cold_order_ms, figure(order_gain >= 20));
  fmt::print("status: {:.0f} ms beyond the {:.0f} s of fixed waits (target: at most 150 ms) {}\n", status_over_ms,
             kFixedWaits, figure(status_over_ms <= 150));
  fmt::print(
      "status-demo: {:.0f} ms beyond the {:.0f} s of fixed waits, heartbeats 10 s apart (target: at most 1000 ms) "
      "{}\n",
      demo_over_ms, kFixedWaits, figure(demo_over_ms <= 1000));
  fmt::print("status-cpu: {:.0f} ms (target: at most 100 ms) {}\n", status_cpu_ms, figure(status_cpu_ms <= 100));
  fmt::print("status-rss: {:.1f} MB (target: at most 64 MB) {}\n", status_rss_mb, figure(status_rss_mb <= 64));
  fmt::print("ibkr: {:.0f} ms (target: at most 300 ms) {}\n", ibkr_ms, figure(ibkr_ms <= 300));
  fmt::print("ibkr-nagle: {:.1f}x the no-delay gateway ({:.0f} ms against {:.0f} ms) (target: at most 2x) {}\n",
             nagle_ratio, nagle_ms, ibkr_ms, figure(nagle_ratio <= 2));
  return 0;
}
