// Decoding and applying a burst of push frames, against V8's JSON.parse of the same pieces in
// a fresh node process (the parser the platform's browser client reads them with), with a
// plain simdjson DOM parse of them beside as the floor. Each measurement runs in a fresh
// process, because first-touch memory is a large part of the cost and a warmed-up process
// would hide it.
//
//   decode_bench [--mb N] [--runs N] [--node PATH]
//                                      generate the burst, run the three measurements, compare
//   decode_bench --decode FILE         one measurement: decode_frame + expand + apply
//   decode_bench --parse FILE          one measurement: split pieces + simdjson DOM parse
//   decode_bench --write FILE [--mb N] write the burst to FILE and stop (for profiling by hand;
//                                      `node bench/json_parse.js FILE` is the JSON.parse run)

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

// POSIX leaves this declaration to the program; run_child passes it on so that children get the
// same environment.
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

// The peak over the whole life of the process, in KiB on Linux, so it includes the frames loaded
// before timing starts.
long max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Creating one starts the measurement, as the initializers read both clocks. It therefore has to
// be declared after the input is loaded.
struct Start {
  Clock::time_point wall = Clock::now();
  double cpu = cpu_seconds();
};

// Prints "<wall seconds> <cpu seconds> <peak resident KiB> <check>" for the parent to read.
void report(const Start& start, std::size_t check) {
  double wall = std::chrono::duration<double>(Clock::now() - start.wall).count();
  // check depends on the work done, which gives the timed loop a visible result. run_child reads
  // only the three figures before it.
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

// Recognizes what is not a message: empty pieces, digit runs such as length prefixes and the
// timestamp, and the 36-character tracking id. The last test looks at length alone, which works
// because the burst's message envelopes are all longer than that.
bool skipped_piece(std::string_view piece) {
  return piece.empty() || std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
         piece.size() == 36;
}

// The baseline: the same frames and the same timing limits as run_decode, but each message is only
// parsed. Cutting at every bar relies on the generated JSON holding none inside its strings.
int run_parse(const std::string& path) {
  std::vector<std::string> frames = orvane::bench::read_frames(path, simdjson::SIMDJSON_PADDING);
  const Start start;
  // One parser serves all messages, so its buffers are reused instead of being allocated for each
  // document.
  simdjson::dom::parser parser;
  std::size_t documents = 0;
  for (const std::string& frame : frames) {
    const std::string_view text(frame);
    const std::size_t spare = frame.capacity() - frame.size();
    std::size_t pos = 0;
    while (pos <= text.size()) {
      // Without a further bar the piece runs to the end of the text, and pos then becomes size +
      // 1, which ends the loop. For 55|{...}, 58 bytes long, the pieces are 0 to 2 and 3 to 58.
      std::size_t end = std::min(text.find('|', pos), text.size());
      std::string_view piece = text.substr(pos, end - pos);
      if (!skipped_piece(piece)) {
        // simdjson may read past the end of its input. The rest of the frame and the spare
        // capacity both count as readable; if they fall short, the last argument of parse makes it
        // work on a padded copy.
        const bool padded = text.size() - end + spare >= simdjson::SIMDJSON_PADDING;
        simdjson::dom::element root;
        // The lone X of the first frame also gets here, fails to parse and is simply not counted.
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
  std::size_t check = 0;  // what the run counted: records, or pieces parsed
};

// Runs `argv` (found on the PATH) and reads the "<wall> <cpu> <peak KiB> <check>" it prints.
Sample run_child(std::vector<std::string> argv) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    std::exit(1);
  }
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
  if (std::sscanf(out.c_str(), "%lf %lf %ld %zu", &s.wall, &s.cpu, &s.rss_kb, &s.check) != 4) {
    std::fprintf(stderr, "%s %s run failed: %s\n", argv[0].c_str(), argv[1].c_str(), out.c_str());
    std::exit(1);
  }
  return s;
}

// v must not be empty. With an even count this takes the upper of the two middle values: of four,
// the third smallest.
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
  std::string node = "node";
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--mb") megabytes = std::stoul(std::string(args[i + 1]));
    if (args[i] == "--runs") runs = std::stoi(std::string(args[i + 1]));
    if (args[i] == "--write") keep = args[i + 1];
    if (args[i] == "--node") node = args[i + 1];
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

  struct Series {
    std::vector<double> wall, cpu;
    long rss_kb = 0;
    void add(const Sample& s) {
      wall.push_back(s.wall);
      cpu.push_back(s.cpu);
      rss_kb = std::max(rss_kb, s.rss_kb);
    }
  };
  Series decode, node_parse, simdjson_parse;
  bool same_pieces = true;
  for (int i = 0; i < runs; ++i) {
    const Sample p = run_child({argv[0], "--parse", path});
    const Sample n = run_child({node, ORVANE_BENCH_DIR "/json_parse.js", path});
    decode.add(run_child({argv[0], "--decode", path}));
    simdjson_parse.add(p);
    node_parse.add(n);
    same_pieces = same_pieces && p.check == n.check;
  }
  std::remove(path.c_str());
  rmdir(dir_template);
  if (!same_pieces) {
    std::fprintf(stderr, "node and simdjson parsed different pieces of the burst\n");
    return 1;
  }

  const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  const auto row = [&](const char* name, const Series& s) {
    fmt::print("{:<17}{:9.4f} s {:8.4f} s  {:9.4f} s {:8.4f} s   {:6.1f} MB\n", name, median(s.wall), least(s.wall),
               median(s.cpu), least(s.cpu), static_cast<double>(s.rss_kb) / 1024);
  };
  fmt::print("burst: {} frames, {:.1f} MB; {} fresh-process runs each, interleaved\n", frame_count,
             static_cast<double>(bytes) / (1 << 20), runs);
  fmt::print("                 wall median   wall min   cpu median    cpu min   peak RSS (frames included)\n");
  row("decode+apply", decode);
  row("node JSON.parse", node_parse);
  row("simdjson parse", simdjson_parse);
  fmt::print("decode/JSON.parse{:9.2f}x  {:8.2f}x  {:9.2f}x  {:8.2f}x   (target at most 1x)\n",
             median(decode.wall) / median(node_parse.wall), least(decode.wall) / least(node_parse.wall),
             median(decode.cpu) / median(node_parse.cpu), least(decode.cpu) / least(node_parse.cpu));
  fmt::print("decode/simdjson  {:9.2f}x  {:8.2f}x  {:9.2f}x  {:8.2f}x   (the floor, no target)\n",
             median(decode.wall) / median(simdjson_parse.wall), least(decode.wall) / least(simdjson_parse.wall),
             median(decode.cpu) / median(simdjson_parse.cpu), least(decode.cpu) / least(simdjson_parse.cpu));
  const double ratio = median(decode.wall) / median(node_parse.wall);
  fmt::print(
      "decode: {:.3f} s vs JSON.parse in node {:.3f} s, {:.2f}x; simdjson parse {:.3f} s, {:.2f}x (target: at "
      "most 1x) {}\n",
      median(decode.wall), median(node_parse.wall), ratio, median(simdjson_parse.wall),
      median(decode.wall) / median(simdjson_parse.wall), ratio <= 1.0 ? "ok" : "MISS");
  return 0;
}
