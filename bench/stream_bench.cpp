// How fast a change the platform pushes reaches a reader through the agent:
//  - push-events: a position update pushed by the simulated DXtrade platform (in this
//    process), to the line `orvane-cli events --types positions` (served by a running agent)
//    writes for it, read from the command's standard output. 100 pushes, 20-50 ms apart as a
//    live account spaces its updates; median and slowest.
//  - push-screen: the same update to the `orvane-cli watch` screen in a pseudo-terminal of
//    120 x 40: from the push to the moment the bytes the view wrote, applied to a small model
//    of the terminal, show the new quantity in the position's row. 30 pushes, 300-400 ms
//    apart; with the agent, and once more with --no-agent (a session of the view's own).
//    The view draws a change at once unless its last frame is younger than refresh_ms, so the
//    times are printed as well less what was left of refresh_ms since its frame before the
//    push: the path alone.
// Each push gives the demo account's AAPL position a new quantity. The clock starts just
// before the frame is handed to the platform's I/O thread, which writes it at once.
// Needs a credential store (bench/run starts a private keyring session).
//
//   stream_bench --cli PATH --scenario sandbox/scenarios/demo.json [--events-pushes N]
//                [--screen-pushes N] [--skip-no-agent] [--show-screen]
//
// --show-screen writes the view's screen as the terminal model shows it, before and after the
// pushes, on standard error.
// Prints the detail of every measurement, then one line per figure.

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "credentials.hpp"
#include "platform/dx_platform.hpp"
#include "scenario.hpp"
#include "screen/unicode.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kAccount = "DX-PAPER-1001";
constexpr double kRefreshMs = 100;        // the tui table's refresh_ms when the configuration sets none
constexpr double kFrameMs = 1000.0 / 60;  // one frame of a 60 Hz display
constexpr double kEventsTargetMs = 5;
constexpr int kColumns = 120, kRows = 40;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
  std::vector<double> values;
  double median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double percentile(double p) const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
  }
  double slowest() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
  double fastest() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
};

std::string figure(bool ok) { return ok ? "ok" : "MISS"; }

// Runs `argv` to its end with its output collected; its exit status and what it wrote.
struct Ran {
  int status = -1;
  std::string out;
};
Ran run(std::vector<std::string> argv) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  Ran ran;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return ran;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) ran.out.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// The demo account's positions with the first one's (AAPL's) quantity changed, as the push
// frame the platform sends: each push a quantity the position has not had before.
class Pushes {
 public:
  explicit Pushes(const json& positions) : positions_(positions) {}
  struct Push {
    int quantity;
    std::string frame;
  };
  Push next() {
    positions_[0]["quantity"] = ++quantity_;
    return {quantity_,
            orvane::sandbox::push_frame_of({orvane::sandbox::push_envelope("POSITIONS", kAccount, positions_)})};
  }

 private:
  json positions_;
  int quantity_ = 200;  // the demo's AAPL position holds 150
};

// A child process whose standard output is a pipe read line by line.
class LineChild {
 public:
  bool start(std::vector<std::string> argv) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const bool spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    fd_ = out[0];
    return spawned;
  }
  ~LineChild() {
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // The next line and when the read that completed it returned; nothing after `timeout` or
  // at the end of the output.
  std::optional<std::pair<std::string, Clock::time_point>> line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return std::pair{std::move(text), read_at_};
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      read_at_ = Clock::now();
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  Clock::time_point read_at_;
};

// What a terminal shows after the view's output: the cursor moves, erases and text the
// screen renderer writes (CUP, CUU/CUD/CUF/CUB, CR, ED, EL), styles and private modes
// skipped. A wide character takes two columns.
class Screen {
 public:
  Screen(int width, int height) : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}

  void apply(std::string_view bytes) {
    pending_ += bytes;
    std::size_t pos = 0;
    while (pos < pending_.size()) {
      const unsigned char c = static_cast<unsigned char>(pending_[pos]);
      if (c == 0x1b) {
        const std::size_t used = escape(std::string_view(pending_).substr(pos));
        if (used == 0) break;  // cut off: the rest comes with the next read
        pos += used;
      } else if (c == '\r') {
        x_ = 0;
        ++pos;
      } else if (c < 0x20) {
        ++pos;
      } else {
        const std::size_t length = orvane::screen::utf8_sequence_length(c);
        if (length == 0) {
          ++pos;
          continue;
        }
        if (pos + length > pending_.size()) break;
        const char32_t ch = orvane::screen::next_code_point(pending_, pos);
        const int columns = orvane::screen::code_point_width(ch);
        if (columns > 0 && x_ < width_ && y_ < height_) {
          at(x_, y_) = ch;
          if (columns == 2 && x_ + 1 < width_) at(x_ + 1, y_) = U' ';
        }
        x_ = std::min(width_, x_ + columns);
      }
    }
    pending_.erase(0, pos);
  }

  // Row y as text, each code point its own character.
  std::string row(int y) const {
    std::string text;
    for (int x = 0; x < width_; ++x) orvane::screen::append_utf8(text, cells_[index(x, y)]);
    return text;
  }
  int height() const { return height_; }

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  }
  char32_t& at(int x, int y) { return cells_[index(x, y)]; }

  // The escape sequence at the start of `text`: the bytes it takes, or 0 when it is cut off.
  std::size_t escape(std::string_view text) {
    if (text.size() < 2) return 0;
    if (text[1] != '[') return 2;
    std::size_t end = 2;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) < 0x40 || text[end] > 0x7e)) ++end;
    if (end == text.size()) return 0;
    const std::string_view params = text.substr(2, end - 2);
    const char final = text[end];
    if (!params.starts_with('?')) csi(params, final);
    return end + 1;
  }

  void csi(std::string_view params, char final) {
    std::vector<int> numbers;
    std::string number;
    for (char c : params) {
      if (c == ';') {
        numbers.push_back(number.empty() ? 0 : std::stoi(number));
        number.clear();
      } else {
        number += c;
      }
    }
    if (!params.empty()) numbers.push_back(number.empty() ? 0 : std::stoi(number));
    const auto arg = [&](std::size_t i, int fallback) {
      return i < numbers.size() && numbers[i] != 0 ? numbers[i] : fallback;
    };
    switch (final) {
      case 'H':
        y_ = std::clamp(arg(0, 1) - 1, 0, height_ - 1);
        x_ = std::clamp(arg(1, 1) - 1, 0, width_ - 1);
        break;
      case 'A':
        y_ = std::max(0, y_ - arg(0, 1));
        break;
      case 'B':
        y_ = std::min(height_ - 1, y_ + arg(0, 1));
        break;
      case 'C':
        x_ = std::min(width_ - 1, x_ + arg(0, 1));
        break;
      case 'D':
        x_ = std::max(0, x_ - arg(0, 1));
        break;
      case 'J':
        if (arg(0, 0) == 2) std::fill(cells_.begin(), cells_.end(), U' ');
        break;
      case 'K':
        for (int x = x_; x < width_ && y_ < height_; ++x) at(x, y_) = U' ';
        break;
      default:
        break;  // SGR and the rest change nothing a row's text shows
    }
  }

  int width_, height_;
  std::vector<char32_t> cells_;
  int x_ = 0, y_ = 0;
  std::string pending_;
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// `orvane-cli watch` on a pseudo-terminal, its output applied to a Screen.
class WatchTerminal {
 public:
  WatchTerminal() : screen_(kColumns, kRows) {}
  bool start(std::vector<std::string> argv) {
    winsize size{};
    size.ws_col = kColumns;
    size.ws_row = kRows;
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      execv(args[0], args.data());
      _exit(127);
    }
    return true;
  }
  ~WatchTerminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Reads what the view writes until `done` holds (checked after every read) or `timeout`
  // has passed; when the read that made it hold returned, or nothing.
  template <class Done>
  std::optional<Clock::time_point> read_until(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      const auto at = Clock::now();
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return std::nullopt;  // the view is gone (a terminal reports EIO)
      }
      last_output_ = at;
      screen_.apply(std::string_view(chunk, static_cast<std::size_t>(n)));
      if (done()) return at;
    }
  }
  // Reads and applies what the view writes for `time`.
  void drain(std::chrono::milliseconds time) {
    read_until([] { return false; }, time);
  }

  // The quantity the first AAPL row shows (the positions come first on the screen).
  std::optional<std::string> aapl_quantity() const {
    for (int y = 0; y < screen_.height(); ++y) {
      const std::vector<std::string> row = words(screen_.row(y));
      if (row.size() >= 2 && row[0] == "AAPL") return row[1];
    }
    return std::nullopt;
  }
  std::string text() const {
    std::string text;
    for (int y = 0; y < screen_.height(); ++y) {
      std::string row = screen_.row(y);
      row.erase(row.find_last_not_of(' ') + 1);
      text += row + "\n";
    }
    return text;
  }

  // When the view last wrote (its last frame).
  Clock::time_point last_output() const { return last_output_; }

  void type(std::string_view keys) {
    if (write(fd_, keys.data(), keys.size()) < 0) std::perror("writing to the terminal");
  }
  // Whether the view ended within `timeout`.
  bool ended(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      drain(20ms);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  Screen screen_;
  Clock::time_point last_output_;
};

// push-events: `events --types positions` through the agent.
std::optional<Spread> events_latency(orvane::sandbox::DxPlatform& platform, Pushes& pushes,
                                     const std::vector<std::string>& cli_config, int count, std::mt19937& random) {
  std::vector<std::string> argv = cli_config;
  argv.insert(argv.end(), {"events", "--types", "positions"});
  LineChild events;
  if (!events.start(argv)) {
    std::fprintf(stderr, "cannot run events\n");
    return std::nullopt;
  }
  // Waits for the line of a push of `wanted`; when it was read.
  const auto line_of = [&](int wanted, std::chrono::milliseconds timeout) -> std::optional<Clock::time_point> {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      auto line = events.line(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) return std::nullopt;
      const json parsed = json::parse(line->first, nullptr, false);
      if (parsed.is_discarded() || parsed["type"] != "position") continue;
      const json& data = parsed["data"];
      if (data["symbol"] == "AAPL" && data["quantity"] == wanted) return line->second;
    }
    return std::nullopt;
  };
  // The stream is open once a push comes through.
  bool open = false;
  for (int tries = 0; tries < 20 && !open; ++tries) {
    Pushes::Push push = pushes.next();
    platform.push_frame(std::move(push.frame));
    open = line_of(push.quantity, 1s).has_value();
  }
  if (!open) {
    std::fprintf(stderr, "events wrote no line for a pushed position\n");
    return std::nullopt;
  }
  Spread spread;
  std::uniform_int_distribution<int> spacing(20, 50);
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(spacing(random)));
    Pushes::Push push = pushes.next();
    const auto pushed = Clock::now();
    platform.push_frame(std::move(push.frame));
    const auto read = line_of(push.quantity, 5s);
    if (!read) {
      std::fprintf(stderr, "events wrote no line for the push of quantity %d\n", push.quantity);
      return std::nullopt;
    }
    spread.values.push_back(ms(*read - pushed));
  }
  return spread;
}

// The times from each push to the screen, and the same less the wait the view owes its
// refresh_ms: a push that comes sooner than refresh_ms after the frame before is drawn once
// refresh_ms has passed since that frame.
struct ScreenTimes {
  Spread shown;
  Spread beyond_refresh;
};

// push-screen: `watch` (with `extra` options) in a pseudo-terminal.
std::optional<ScreenTimes> screen_latency(orvane::sandbox::DxPlatform& platform, Pushes& pushes,
                                          const std::vector<std::string>& cli_config,
                                          const std::vector<std::string>& extra, int count, bool show,
                                          std::mt19937& random) {
  std::vector<std::string> argv = cli_config;
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("watch");
  WatchTerminal view;
  if (!view.start(argv)) {
    std::fprintf(stderr, "cannot start watch on a pseudo-terminal\n");
    return std::nullopt;
  }
  // The first screen, then its symbols' look-ups and the first highlights pass.
  if (!view.read_until([&] { return view.aapl_quantity().has_value(); }, 30s)) {
    std::fprintf(stderr, "watch showed no AAPL position:\n%s", view.text().c_str());
    return std::nullopt;
  }
  view.drain(2s);
  if (show) std::fprintf(stderr, "the first screen:\n%s", view.text().c_str());
  ScreenTimes times;
  std::uniform_int_distribution<int> spacing(300, 400);
  for (int i = 0; i < count; ++i) {
    view.drain(std::chrono::milliseconds(spacing(random)));
    Pushes::Push push = pushes.next();
    const std::string wanted = std::to_string(push.quantity);
    const auto frame_before = view.last_output();
    const auto pushed = Clock::now();
    platform.push_frame(std::move(push.frame));
    const auto shown = view.read_until([&] { return view.aapl_quantity() == wanted; }, 5s);
    if (!shown) {
      std::fprintf(stderr, "watch did not show the quantity %s:\n%s", wanted.c_str(), view.text().c_str());
      return std::nullopt;
    }
    times.shown.values.push_back(ms(*shown - pushed));
    const double owed = std::max(0.0, kRefreshMs - ms(pushed - frame_before));
    times.beyond_refresh.values.push_back(ms(*shown - pushed) - owed);
  }
  if (show) std::fprintf(stderr, "after the pushes:\n%s", view.text().c_str());
  view.type("q");
  if (!view.ended(5s)) std::fprintf(stderr, "watch did not end on q\n");
  return times;
}

void print_spread(std::string_view what, const Spread& s) {
  fmt::print("{:<22} {:8.2f} ms {:8.2f} ms {:8.2f} ms {:8.2f} ms\n", what, s.median(), s.fastest(), s.percentile(0.9),
             s.slowest());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string cli, demo;
  int events_pushes = 100, screen_pushes = 30;
  const bool skip_no_agent = std::find(args.begin(), args.end(), "--skip-no-agent") != args.end();
  const bool show = std::find(args.begin(), args.end(), "--show-screen") != args.end();
  std::erase(args, "--skip-no-agent");
  std::erase(args, "--show-screen");
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--cli") cli = args[i + 1];
    if (args[i] == "--scenario") demo = args[i + 1];
    if (args[i] == "--events-pushes") events_pushes = std::stoi(std::string(args[i + 1]));
    if (args[i] == "--screen-pushes") screen_pushes = std::stoi(std::string(args[i + 1]));
  }
  if (cli.empty() || demo.empty() || events_pushes < 1 || screen_pushes < 1) {
    std::fprintf(stderr,
                 "usage: stream_bench --cli PATH --scenario DEMO.json [--events-pushes N] [--screen-pushes N] "
                 "[--skip-no-agent] [--show-screen]\n");
    return 2;
  }

  char dir_template[] = "/tmp/stream_bench.XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::filesystem::path dir = dir_template;
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};

  auto scenario = orvane::sandbox::load_scenario_file(demo);
  if (!scenario) {
    std::fprintf(stderr, "cannot read the scenario: %s\n", scenario.error().c_str());
    return 1;
  }
  const json users = scenario->raw["users"];
  Pushes pushes(scenario->raw["accounts"][0]["positions"]);
  orvane::sandbox::DxPlatform platform(*scenario);
  if (auto started = platform.start(); !started) {
    std::fprintf(stderr, "the platform did not start: %s\n", started.error().c_str());
    return 1;
  }

  // The configuration, the credentials, and a runtime folder of this run's own for the
  // agent's socket.
  const std::filesystem::path appdata = dir / "appdata";
  const std::filesystem::path runtime = dir / "run";
  std::filesystem::create_directories(appdata);
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::string config = (dir / "config.toml").string();
  std::ofstream(config) << fmt::format(
      "[broker]\nbase_url = \"{}\"\n\n[account]\nid = \"{}\"\nallow_live = false\n\n[agent]\nenabled = true\n"
      "idle_timeout = 300\n",
      platform.base_url(), kAccount);
  setenv("APPDATA", appdata.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  unsetenv("ORVANE_NO_AGENT");
  unsetenv("ORVANE_DEBUG");
  unsetenv("NO_COLOR");
  if (!orvane::store_credential("username", users[0]["username"].get<std::string>()) ||
      !orvane::store_credential("password", users[0]["password"].get<std::string>())) {
    std::fprintf(stderr, "cannot store the credentials: is a credential store running?\n");
    return 1;
  }
  const std::vector<std::string> cli_config = {cli, "-c", config};
  struct AgentStop {
    std::vector<std::string> cli_config;
    ~AgentStop() {
      std::vector<std::string> stop = cli_config;
      stop.insert(stop.end(), {"agent", "stop"});
      run(stop);
    }
  } agent_stop{cli_config};
  {
    std::vector<std::string> start = cli_config;
    start.insert(start.end(), {"agent", "start"});
    const Ran started = run(start);
    if (started.status != 0) {
      std::fprintf(stderr, "agent start failed (%d): %s\n", started.status, started.out.c_str());
      return 1;
    }
  }

  std::mt19937 random(33);
  auto events = events_latency(platform, pushes, cli_config, events_pushes, random);
  if (!events) return 1;
  auto screen = screen_latency(platform, pushes, cli_config, {}, screen_pushes, show, random);
  if (!screen) return 1;
  std::optional<ScreenTimes> cold;
  if (!skip_no_agent) {
    cold = screen_latency(platform, pushes, cli_config, {"--no-agent"}, screen_pushes, show, random);
    if (!cold) return 1;
  }

  const double screen_target = kRefreshMs + kFrameMs;
  fmt::print("stream: {} position pushes 20-50 ms apart to events, {} pushes 300-400 ms apart to watch ({}x{})\n",
             events_pushes, screen_pushes, kColumns, kRows);
  fmt::print("                          median      fastest   90th pct     slowest\n");
  print_spread("push to events line", *events);
  print_spread("push to watch screen", screen->shown);
  print_spread("  less refresh wait", screen->beyond_refresh);
  if (cold) {
    print_spread("same, --no-agent", cold->shown);
    print_spread("  less refresh wait", cold->beyond_refresh);
  }
  fmt::print("(the refresh wait: what is left of refresh_ms = {:.0f} ms since the frame before the push)\n",
             kRefreshMs);
  fmt::print(
      "push-events: {:.2f} ms at the median of {}, slowest {:.2f} ms (target: at most {:.0f} ms at the median) {}\n",
      events->median(), events_pushes, events->slowest(), kEventsTargetMs, figure(events->median() <= kEventsTargetMs));
  const auto screen_figures = [&](std::string_view name, const Spread& s, std::string_view how) {
    fmt::print(
        "{}: {:.1f} ms at the median of {}{} (target: at most refresh_ms {:.0f} + one 60 Hz frame = {:.1f} ms) {}\n",
        name, s.median(), screen_pushes, how, kRefreshMs, screen_target, figure(s.median() <= screen_target));
    fmt::print("{}-slowest: {:.1f} ms (target: at most {:.1f} ms) {}\n", name, s.slowest(), screen_target,
               figure(s.slowest() <= screen_target));
  };
  screen_figures("push-screen", screen->shown, ", through the agent");
  if (cold) screen_figures("push-screen-no-agent", cold->shown, ", on the view's own session");
  return 0;
}
