// Decoding and applying a burst of push frames, against a plain simdjson DOM parse of the
// same bytes. Each measurement runs in a fresh process, because first-touch memory is a
// large part of the cost and a warmed-up process would hide it.
//
//   decode_bench [--mb N] [--runs N]   generate the burst, run both measurements, compare
//   decode_bench --decode FILE         one measurement: decode_frame + expand + apply
//   decode_bench --parse FILE          one measurement: split pieces + simdjson DOM parse
//   decode_bench --write FILE [--mb N] write the burst to FILE and stop (for profiling by hand)

#include <fmt/format.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "broker_state.hpp"
#include "burst.hpp"
#include "dxtrade/push_message.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// User plus system CPU seconds of this process so far. On a busy machine this is steadier
// than wall time, and page faults count in it as system time.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

long max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Start {
  Clock::time_point wall = Clock::now();
  double cpu = cpu_seconds();
};

// Prints "<wall seconds> <cpu seconds> <peak resident KiB> <check>" for the parent to read.
void report(const Start& start, std::size_t check) {
  double wall = std::chrono::duration<double>(Clock::now() - start.wall).count();
  std::printf("%.6f %.6f %ld %zu\n", wall, cpu_seconds() - start.cpu, max_rss_kb(), check);
}

int run_decode(const std::string& path) {
  std::vector<std::string> frames = orvane::bench::read_frames(path, simdjson::SIMDJSON_PADDING);
  const Start start;
  orvane::BrokerState state;
  for (const std::string& frame : frames) {
    orvane::dxtrade::DecodedFrame decoded = orvane::dxtrade::decode_frame(frame);
    for (orvane::dxtrade::PushMessage& message : decoded.messages) {
      orvane::dxtrade::expand(std::move(message), [&](orvane::StateEvent&& e) { state.apply(std::move(e)); });
    }
  }
  report(start, state.orders.size() + state.positions.size());
  return 0;
}

bool skipped_piece(std::string_view piece) {
  return piece.empty() || std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
         piece.size() == 36;
}

int run_parse(const std::string& path) {
  std::vector<std::string> frames = orvane::bench::read_frames(path, simdjson::SIMDJSON_PADDING);
  const Start start;
  simdjson::dom::parser parser;
  std::size_t documents = 0;
  for (const std::string& frame : frames) {
    const std::string_view text(frame);
    const std::size_t spare = frame.capacity() - frame.size();
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t end = std::min(text.find('|', pos), text.size());
      std::string_view piece = text.substr(pos, end - pos);
      if (!skipped_piece(piece)) {
        const bool padded = text.size() - end + spare >= simdjson::SIMDJSON_PADDING;
        simdjson::dom::element root;
        if (parser.parse(piece.data(), piece.size(), !padded).get(root) == simdjson::SUCCESS) ++documents;
      }
      pos = end + 1;
    }
  }
  report(start, documents);
  return 0;
}

struct Sample {
  double wall = 0;
  double cpu = 0;
  long rss_kb = 0;
};

Sample run_child(const char* self, const char* mode, const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self_text = self, mode_text = mode, path_text = path;
  char* argv[] = {self_text.data(), mode_text.data(), path_text.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Sample s;
  if (std::sscanf(out.c_str(), "%lf %lf %ld", &s.wall, &s.cpu, &s.rss_kb) != 3) {
    std::fprintf(stderr, "%s run failed: %s\n", mode, out.c_str());
    std::exit(1);
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--decode") return run_decode(std::string(args[1]));
  if (args.size() == 2 && args[0] == "--parse") return run_parse(std::string(args[1]));

  std::size_t megabytes = 10;
  int runs = 5;
  std::string keep;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--mb") megabytes = std::stoul(std::string(args[i + 1]));
    if (args[i] == "--runs") runs = std::stoi(std::string(args[i + 1]));
    if (args[i] == "--write") keep = args[i + 1];
  }

  std::vector<std::string> frames = orvane::bench::make_burst(megabytes << 20);
  if (!keep.empty()) return orvane::bench::write_frames(keep, frames) ? 0 : 1;
  std::size_t bytes = 0;
  for (const std::string& f : frames) bytes += f.size();
  const std::size_t frame_count = frames.size();
  char dir_template[] = "/tmp/decode_bench.XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::string path = std::string(dir_template) + "/burst.frames";
  if (!orvane::bench::write_frames(path, frames)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::remove(path.c_str());
    rmdir(dir_template);
    return 1;
  }
  frames.clear();

  std::vector<double> decode_wall, decode_cpu, parse_wall, parse_cpu;
  long decode_rss = 0, parse_rss = 0;
  for (int i = 0; i < runs; ++i) {
    Sample p = run_child(argv[0], "--parse", path);
    Sample d = run_child(argv[0], "--decode", path);
    parse_wall.push_back(p.wall);
    parse_cpu.push_back(p.cpu);
    decode_wall.push_back(d.wall);
    decode_cpu.push_back(d.cpu);
    parse_rss = std::max(parse_rss, p.rss_kb);
    decode_rss = std::max(decode_rss, d.rss_kb);
  }
  std::remove(path.c_str());
  rmdir(dir_template);

  const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  fmt::print("burst: {} frames, {:.1f} MB; {} fresh-process runs each, interleaved\n", frame_count,
             static_cast<double>(bytes) / (1 << 20), runs);
  fmt::print("                 wall median   wall min   cpu median    cpu min   peak RSS (frames included)\n");
  fmt::print("decode+apply     {:9.4f} s {:8.4f} s  {:9.4f} s {:8.4f} s   {:6.1f} MB\n", median(decode_wall),
             least(decode_wall), median(decode_cpu), least(decode_cpu), static_cast<double>(decode_rss) / 1024);
  fmt::print("simdjson parse   {:9.4f} s {:8.4f} s  {:9.4f} s {:8.4f} s   {:6.1f} MB\n", median(parse_wall),
             least(parse_wall), median(parse_cpu), least(parse_cpu), static_cast<double>(parse_rss) / 1024);
  fmt::print("ratio            {:9.2f}x  {:8.2f}x  {:9.2f}x  {:8.2f}x   (target at most 1.5x)\n",
             median(decode_wall) / median(parse_wall), least(decode_wall) / least(parse_wall),
             median(decode_cpu) / median(parse_cpu), least(decode_cpu) / least(parse_cpu));
  const double ratio = median(decode_wall) / median(parse_wall);
  fmt::print("decode: {:.3f} s vs simdjson {:.3f} s, {:.2f}x (target: at most 1.5x) {}\n", median(decode_wall),
             median(parse_wall), ratio, ratio <= 1.5 ? "ok" : "MISS");
  return 0;
}
