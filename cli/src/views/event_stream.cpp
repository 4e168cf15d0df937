#include "views/event_stream.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "console.hpp"
#include "numbers.hpp"

namespace orvane::cli {

namespace {

std::vector<std::string> comma_words(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    const std::size_t end = text.find(',');
    std::string_view word = text.substr(0, end);
    while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    if (!word.empty()) words.emplace_back(word);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return words;
}

EventSelection selection_of(const command::Events& args) {
  EventSelection selection;
  for (const std::string& word : comma_words(args.types)) {
    if (auto category = event_category(word)) selection.types.insert(*category);
  }
  for (const std::string& symbol : events_quote_symbols(args)) selection.quotes.insert(symbol);
  return selection;
}

}  // namespace

std::optional<std::string> events_usage_mistake(const command::Events& args) {
  for (const std::string& word : comma_words(args.types)) {
    if (!event_category(word)) {
      return fmt::format(
          "--types: '{}' is none of account, positions, orders, fills, quotes, locates, rejections, "
          "connection, heartbeat",
          word);
    }
  }
  if (args.count && parse_int64(*args.count).value_or(0) <= 0) {
    return fmt::format("--count: '{}' is not a positive whole number", *args.count);
  }
  return std::nullopt;
}

std::vector<std::string> events_quote_symbols(const command::Events& args) {
  std::vector<std::string> symbols;
  for (const std::string& word : comma_words(args.quotes)) {
    std::string symbol = to_upper_unicode(word);
    if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end()) symbols.push_back(std::move(symbol));
  }
  return symbols;
}

EventWriter::EventWriter(const command::Events& args, Output& output,
                         std::function<std::chrono::system_clock::time_point()> now, Watch watch)
    : selection_(selection_of(args)),
      count_(args.count ? parse_int64(*args.count) : std::nullopt),
      output_(output),
      now_(std::move(now)),
      account_quotes_(args.account_quotes),
      watch_(std::move(watch)) {}

bool EventWriter::done() const { return output_.closed() || (count_ && static_cast<std::int64_t>(seq_) >= *count_); }

bool EventWriter::write(const std::vector<EventLine>& lines) {
  for (const EventLine& line : lines) {
    if (done()) return false;
    if (account_quotes_ && (line.type == "position" || line.type == "order") && !line.symbol.empty()) {
      std::string symbol = to_upper_unicode(line.symbol);
      if (selection_.quotes.insert(symbol).second && watch_) watch_({symbol});
    }
    if (!selection_.wants(line)) continue;
    output_.out(event_line_text(++seq_, now_(), line));
    quiet_since_ = std::chrono::steady_clock::now();
  }
  return !done();
}

bool EventWriter::heartbeat() {
  quiet_since_ = std::chrono::steady_clock::now();
  return write({heartbeat_line()});
}

std::chrono::steady_clock::time_point EventWriter::heartbeat_due(std::chrono::milliseconds every) const {
  return quiet_since_ + every;
}

int run_events(const command::Events& args, BrokerConnection& connection, HandlerContext& ctx) {
  console::continue_on_closed_output();
  auto stream = connection.start_events();
  if (!stream) {
    ctx.output.err(fmt::format("Failed to start the event stream: {}\n", stream.error().display()));
    return 1;
  }
  const auto watch = [&](const std::vector<std::string>& symbols) {
    if (auto watched = connection.broker->watch_quotes(symbols); !watched) {
      ctx.output.err(
          fmt::format("Quotes of {} could not be asked for: {}\n", fmt::join(symbols, ","), watched.error().display()));
    }
  };
  if (const std::vector<std::string> symbols = events_quote_symbols(args); !symbols.empty()) watch(symbols);
  BrokerState& state = connection.state;
  EventWriter writer(args, ctx.output, ctx.now, watch);
  if (!writer.write({connection_line("connected", "", state)})) return 0;
  if (args.snapshot && !writer.write(snapshot_lines(state))) return 0;
  for (;;) {
    // Against the time of the last line written: events that write nothing (the platform's
    // idle ticks, lines --types leaves out) do not put the heartbeat off.
    const auto due = writer.heartbeat_due(ctx.timings.events_heartbeat);
    if (std::chrono::steady_clock::now() >= due) {
      if (!writer.heartbeat()) return 0;
      continue;
    }
    auto received = stream->receiver.recv_until(due);
    if (received.status == RecvStatus::Timeout) continue;
    if (received.status == RecvStatus::Disconnected) {
      writer.write({connection_line("session_ended", "the connection ended", state)});
      ctx.output.err("The connection ended.\n");
      return 1;
    }
    std::vector<EventLine> lines = event_lines(state, *received.value);
    state.apply(std::move(*received.value));
    if (!writer.write(lines)) return 0;
  }
}

}  // namespace orvane::cli
