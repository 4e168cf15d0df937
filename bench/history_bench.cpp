// The order-history pipeline on a large answer, against jq doing the same sort and CSV on
// the same messages. Each run is a fresh process: the front end's own order-history handler
// receives the Orders events of an event thread that decodes the push frames as the push
// reader does (read from a file one frame at a time, as a socket delivers them), collects,
// sorts and renders them to standard output (/dev/null here).
//
//   history_bench [--orders N] [--runs N] [--jq-runs N] [--jq PATH]
//   history_bench --run table|csv|json FRAMES    one run of the handler
//   history_bench --keep [--orders N]             write the input files, print their paths, stop
//
// Prints the detail of every measurement, then one line per figure:
//   history-<format>: <seconds> s (target: ...) ok|MISS
//   history-rss: <MB> MB (target: ...) ok|MISS

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "broker.hpp"
#include "burst.hpp"
#include "commands/handler_context.hpp"
#include "commands/output.hpp"
#include "dxtrade/push_message.hpp"
#include "views/order_history.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A broker whose only working operations are the ones order-history uses.
class HistoryBroker final : public orvane::Broker {
 public:
  explicit HistoryBroker(std::promise<void> requested) : requested_(std::move(requested)) {}

  orvane::Result<std::string> place_order(std::string_view, std::string_view, std::string_view, double,
                                          std::optional<double>, std::optional<double>, std::string_view,
                                          std::optional<std::string_view>, std::optional<std::string_view>) override {
    return unsupported();
  }
  orvane::Result<std::string> cancel_order(std::string_view, std::string_view) override { return unsupported(); }
  orvane::Result<std::string> close_position(std::string_view, std::string_view) override { return unsupported(); }
  orvane::Result<std::vector<orvane::SymbolMatch>> search_symbols(std::string_view) override { return unsupported(); }
  orvane::Result<orvane::Instrument> instrument_info(std::string_view) override { return unsupported(); }
  orvane::Status switch_account(std::string_view) override { return {}; }
  orvane::Status subscribe_quotes(orvane::TextList) override { return unsupported(); }
  orvane::Status subscribe_depth(orvane::TextList, orvane::TextList) override { return unsupported(); }
  orvane::Status subscribe_time_and_sales(orvane::TextList, orvane::TextList) override { return unsupported(); }
  orvane::Result<std::vector<orvane::Position>> fetch_positions() override { return unsupported(); }
  orvane::Result<std::vector<orvane::Order>> fetch_orders() override { return unsupported(); }
  std::string_view name() const override { return "bench"; }
  orvane::Status request_order_history(std::int64_t, std::int64_t) override {
    requested_.set_value();
    return {};
  }
  orvane::Status request_short_locate(std::string_view, std::int64_t, std::string_view) override {
    return unsupported();
  }
  orvane::Status accept_short_locate(std::string_view) override { return unsupported(); }
  orvane::Status decline_short_locate(std::string_view) override { return unsupported(); }
  void disconnect() override {}
  orvane::Result<std::unique_ptr<orvane::TradeRequest>> prepare_order(const orvane::OrderSpec&) override {
    return unsupported();
  }
  orvane::Result<std::unique_ptr<orvane::TradeRequest>> prepare_cancel(std::string_view, std::string_view) override {
    return unsupported();
  }
  orvane::Result<std::unique_ptr<orvane::TradeRequest>> prepare_close(const orvane::Position&) override {
    return unsupported();
  }
  orvane::Status watch_quotes(orvane::TextList) override { return unsupported(); }
  orvane::Result<orvane::QuoteRequestAnswer> request_quotes(orvane::TextList,
                                                            std::chrono::steady_clock::time_point) override {
    return unsupported();
  }

 private:
  static std::unexpected<orvane::CoreError> unsupported() {
    return orvane::fail(orvane::CoreError::config("not supported by the bench broker"));
  }
  std::promise<void> requested_;
};

// Once the history is requested: decodes the frames, sends their events, then hangs up,
// which ends the handler's collection without waiting for its deadline.
void answer_history(const std::string& path, std::shared_future<void> requested, orvane::EventSender events) {
  requested.wait();
  orvane::bench::FrameReader reader(path);
  while (const std::string* frame = reader.next()) {
    orvane::dxtrade::DecodedFrame decoded = orvane::dxtrade::decode_frame(*frame);
    for (orvane::dxtrade::PushMessage& message : decoded.messages) {
      orvane::dxtrade::expand(std::move(message), [&](orvane::StateEvent&& e) { events.send(std::move(e)); });
    }
  }
}

int run_history(const std::string& format, const std::string& path) {
  std::promise<void> requested;
  std::shared_future<void> answered = requested.get_future().share();
  orvane::BrokerConnection connection{{},
                                      std::make_shared<HistoryBroker>(std::move(requested)),
                                      orvane::EventStarter([path, answered]() -> orvane::Result<orvane::EventStream> {
                                        auto [sender, receiver] = orvane::Channel<orvane::StateEvent>::create();
                                        std::thread thread(answer_history, path, answered, std::move(sender));
                                        return orvane::EventStream(std::move(receiver), std::move(thread));
                                      })};
  orvane::cli::ConsoleOutput output;
  orvane::cli::HandlerContext ctx{output};
  orvane::cli::command::OrderHistory args;
  args.output = format;
  // The days the generated orders fall on (up to 30 days before 2024-03-01, in New York):
  // the handler keeps only the orders of the range it asked for.
  args.from = "2024-01-31";
  args.to = "2024-03-01";
  return orvane::cli::run_order_history(args, connection, ctx);
}

struct Sample {
  double wall = 0;
  double cpu = 0;
  long rss_kb = 0;
  std::string err;  // what the child wrote to standard error
  int status = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs `argv` with standard output on /dev/null; measures wall time from the parent and
// CPU time and peak resident size from the child's resource usage.
Sample run_child(std::vector<std::string> argv) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Sample s;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) s.err.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  rusage usage{};
  wait4(pid, &s.status, 0, &usage);
  s.wall = std::chrono::duration<double>(Clock::now() - start).count();
  s.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  s.rss_kb = usage.ru_maxrss;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The same sort (by the time the order key is made from) and CSV as the handler's.
constexpr const char* kJqProgram = R"jq(
def when: (.lastFillTime // .modifiedTime);
def utc($ms): if $ms == null then "" else ($ms / 1000 | floor | todate) end;
[inputs | .body[]] | sort_by(when // .createdTime)
| "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id",
  (.[] | [utc(when // .createdTime), (.instruments | keys | .[0]), (if .quantity < 0 then "SELL" else "BUY" end),
          .type, .status, .quantity, .limitPrice, .averagePrice, .filledQuantity, .timeInForce, .orderChainId]
       | @csv)
)jq";

struct Series {
  std::vector<double> wall, cpu;
  long rss_kb = 0;
  void add(const Sample& s) {
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
    rss_kb = std::max(rss_kb, s.rss_kb);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--run") return run_history(std::string(args[1]), std::string(args[2]));

  std::size_t orders = 200000;
  int runs = 5;
  int jq_runs = 3;
  std::string jq = "jq";
  bool keep = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--keep") keep = true;
  }
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--orders") orders = std::stoul(std::string(args[i + 1]));
    if (args[i] == "--runs") runs = std::stoi(std::string(args[i + 1]));
    if (args[i] == "--jq-runs") jq_runs = std::stoi(std::string(args[i + 1]));
    if (args[i] == "--jq") jq = std::string(args[i + 1]);
  }

  char dir_template[] = "/tmp/history_bench.XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::string dir = dir_template;
  const std::string frames = dir + "/history.frames", messages = dir + "/history.jsonl", program = dir + "/csv.jq";
  const std::size_t bytes = orvane::bench::write_history(frames, messages, orders, 2000);
  std::ofstream(program) << kJqProgram;
  const auto remove_inputs = [&] {
    for (const std::string& path : {frames, messages, program}) std::remove(path.c_str());
    rmdir(dir.c_str());
  };
  if (bytes == 0) {
    std::fprintf(stderr, "cannot write the input files in %s\n", dir.c_str());
    remove_inputs();
    return 1;
  }
  const double input_mb = static_cast<double>(bytes) / 1e6;
  fmt::print("history: {} orders in {:.1f} MB of ORDERS frames; {} fresh-process runs per format, {} of jq\n", orders,
             input_mb, runs, jq_runs);
  if (keep) {
    // For profiling a single run by hand.
    fmt::print("kept {} and {} (jq program {})\n", frames, messages, program);
    return 0;
  }

  const std::vector<std::string> formats = {"table", "csv", "json"};
  std::vector<Series> ours(formats.size());
  Series theirs;
  bool failed = false;
  for (int i = 0; i < std::max(runs, jq_runs); ++i) {
    if (i < jq_runs) {
      Sample s = run_child({jq, "-r", "-n", "-f", program, messages});
      if (s.status != 0) {
        fmt::print(stderr, "jq failed: {}\n", s.err);
        failed = true;
      }
      theirs.add(s);
    }
    if (i >= runs) continue;
    for (std::size_t f = 0; f < formats.size(); ++f) {
      Sample s = run_child({argv[0], "--run", formats[f], frames});
      if (s.status != 0 || s.err.find(fmt::format("{} orders found.", orders)) == std::string::npos) {
        fmt::print(stderr, "{} run failed (status {}): {}\n", formats[f], s.status, s.err);
        failed = true;
      }
      ours[f].add(s);
    }
  }
  remove_inputs();
  if (failed) return 1;

  const double jq_wall = median(theirs.wall);
  fmt::print("                 wall median   cpu median   peak RSS\n");
  fmt::print("jq sort + CSV    {:9.3f} s  {:9.3f} s  {:7.1f} MB\n", jq_wall, median(theirs.cpu),
             static_cast<double>(theirs.rss_kb) / 1024);
  long rss_kb = 0;
  for (std::size_t f = 0; f < formats.size(); ++f) {
    fmt::print("order-history {:<5}{:8.3f} s  {:9.3f} s  {:7.1f} MB\n", formats[f], median(ours[f].wall),
               median(ours[f].cpu), static_cast<double>(ours[f].rss_kb) / 1024);
    rss_kb = std::max(rss_kb, ours[f].rss_kb);
  }
  for (std::size_t f = 0; f < formats.size(); ++f) {
    const double wall = median(ours[f].wall);
    const double ratio = jq_wall / wall;
    fmt::print("history-{}: {:.3f} s vs jq {:.3f} s, {:.1f}x faster (target: at least 5x) {}\n", formats[f], wall,
               jq_wall, ratio, ratio >= 5 ? "ok" : "MISS");
  }
  const double rss_mb = static_cast<double>(rss_kb) * 1024 / 1e6;
  fmt::print("history-rss: {:.0f} MB, {:.2f}x the {:.0f} MB input (target: at most 3x) {}\n", rss_mb, rss_mb / input_mb,
             input_mb, rss_mb <= 3 * input_mb ? "ok" : "MISS");
  return 0;
}
