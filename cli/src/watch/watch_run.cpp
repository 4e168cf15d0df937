#include "watch/watch_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agent_client.hpp"
#include "agent/agent_session.hpp"
#include "console.hpp"
#include "environment.hpp"
#include "numbers.hpp"
#include "private_file.hpp"
#include "screen/keys.hpp"
#include "screen/render.hpp"
#include "terminal_input.hpp"
#include "trading/journal.hpp"
#include "trading/prompt.hpp"
#include "views/event_lines.hpp"
#include "watch/hotkeys.hpp"
#include "watch/view.hpp"
#include "watch/watch_feed.hpp"

namespace orvane::cli {

namespace {

using namespace std::chrono_literals;
using watch::TimePoint;
using SteadyClock = std::chrono::steady_clock;

// How long a lone ESC waits for the rest of a key's sequence.
constexpr std::chrono::milliseconds kEscapeWait{25};

// The lines of `text`, without empty ones.
std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The diagnostic lines of the view: the debug_log file, or nowhere.
class DebugLog {
 public:
  explicit DebugLog(std::optional<std::string> path) : path_(std::move(path)) {}
  void write(std::string_view text) {
    if (!path_ || text.empty()) return;
    std::lock_guard lock(mutex_);
    if (failed_) return;
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::string line = utc_time_text(millis.count()) + " ";
    line += text;
    if (line.back() != '\n') line += '\n';
    if (!append_private_file(*path_, line)) failed_ = true;
  }

 private:
  std::optional<std::string> path_;
  std::mutex mutex_;
  bool failed_ = false;
};

// While the view owns the screen, the program's standard streams go to the debug log.
class LogSink final : public console::Sink {
 public:
  explicit LogSink(DebugLog& log) : log_(log) {}
  void write(console::Stream, std::string_view text) override { log_.write(text); }

 private:
  DebugLog& log_;
};

// What a command run for the view wrote.
class CaptureOutput final : public Output {
 public:
  void out(std::string_view text) override { add(text); }
  void err(std::string_view text) override { add(text); }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void add(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_ += text;
  }
  mutable std::mutex mutex_;
  std::string text_;
};

// What the other threads hand the screen's thread; each post wakes its wait for input.
class Inbox {
 public:
  struct Question {
    std::uint64_t job = 0;
    std::string text;
    std::vector<std::string> dialog;
  };
  struct Done {
    std::uint64_t job = 0;
    int status = 0;
    std::string output;
  };
  struct Taken {
    std::vector<EventLine> lines;
    std::vector<std::string> notices;
    std::vector<Done> done;
    std::vector<Question> questions;
    std::optional<int> feed_end;
  };

  void lines(std::vector<EventLine> lines) {
    post([&](Taken& t) { t.lines.insert(t.lines.end(), lines.begin(), lines.end()); });
  }
  void notice(std::string text) {
    post([&](Taken& t) { t.notices.push_back(std::move(text)); });
  }
  void done(Done done) {
    post([&](Taken& t) { t.done.push_back(std::move(done)); });
  }
  void ask(Question question) {
    post([&](Taken& t) { t.questions.push_back(std::move(question)); });
  }
  void feed_ended(int status) {
    post([&](Taken& t) { t.feed_end = status; });
  }
  Taken take() {
    std::lock_guard lock(mutex_);
    return std::exchange(taken_, {});
  }
  // Before the screen is up: waits until a line or the feed's end has come.
  void wait_for_feed() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !taken_.lines.empty() || taken_.feed_end; });
  }

 private:
  template <class F>
  void post(F&& change) {
    {
      std::lock_guard lock(mutex_);
      change(taken_);
    }
    changed_.notify_all();
    console::wake_terminal_input();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  Taken taken_;
};

// The answers the screen's thread gives to the questions of the worker's command.
class Answers {
 public:
  void give(std::optional<std::string> answer) {
    {
      std::lock_guard lock(mutex_);
      answer_ = std::move(answer);
    }
    changed_.notify_all();
  }
  // Every question from now on is declined: the view is ending.
  void decline_all() {
    {
      std::lock_guard lock(mutex_);
      declining_ = true;
    }
    changed_.notify_all();
  }
  std::optional<std::string> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answer_.has_value() || declining_; });
    if (declining_) return std::nullopt;
    return *std::exchange(answer_, std::nullopt);
  }
  bool declining() {
    std::lock_guard lock(mutex_);
    return declining_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::optional<std::string>> answer_;
  bool declining_ = false;
};

// The confirmation of a command the view runs: the question in the status line, what the
// command wrote before it (its preview) in the dialog box, the answer from the view's keys.
class ViewPrompt final : public Prompt {
 public:
  ViewPrompt(std::uint64_t job, Inbox& inbox, Answers& answers, const CaptureOutput& output)
      : job_(job), inbox_(inbox), answers_(answers), output_(output) {}
  bool interactive() const override { return true; }
  std::optional<std::string> ask(std::string_view question) override {
    if (answers_.declining()) return std::nullopt;
    const std::string text = output_.text();
    inbox_.ask({job_, std::string(question), text_lines(std::string_view(text).substr(shown_))});
    shown_ = text.size();
    return answers_.wait();
  }

 private:
  std::uint64_t job_;
  Inbox& inbox_;
  Answers& answers_;
  const CaptureOutput& output_;
  std::size_t shown_ = 0;
};

// Where the account's changes come from and the view's commands run.
class Source {
 public:
  virtual ~Source() = default;
  // Starts the thread that puts the account's lines into the inbox (a snapshot first, the
  // quotes of the symbols of the positions and orders with them), and its end.
  virtual void start(std::shared_ptr<Inbox> inbox) = 0;
  // Runs `cli` (a command of the view's own) to its end: its exit status.
  virtual int run(const Cli& cli, HandlerContext& ctx) = 0;
};

// The output of the agent's event stream: its lines into the inbox; what it says on standard
// error to the terminal until the screen is up, then to the status line.
class StreamOutput final : public Output {
 public:
  StreamOutput(std::shared_ptr<Inbox> inbox, std::shared_ptr<std::atomic<bool>> screen)
      : inbox_(std::move(inbox)), screen_(std::move(screen)) {}
  void out(std::string_view text) override {
    buffer_ += text;
    std::vector<EventLine> lines;
    for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
      if (auto line = watch::parse_event_line(std::string_view(buffer_).substr(0, end))) {
        lines.push_back(std::move(*line));
      }
      buffer_.erase(0, end + 1);
    }
    if (!lines.empty()) inbox_->lines(std::move(lines));
  }
  void err(std::string_view text) override {
    if (*screen_) {
      inbox_->notice(std::string(text));
    } else {
      console::write_stderr(text);
    }
  }
  void relayed_err(std::string_view text) override {
    if (*screen_) {
      inbox_->notice(std::string(text));
    } else {
      console::relay_stderr(text);
    }
  }

 private:
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<std::atomic<bool>> screen_;
  std::string buffer_;
};

// The words of the program's own options of `cli`, for a command the view runs.
std::vector<std::string> option_words(const Cli& cli) {
  std::vector<std::string> words;
  if (cli.config) words.insert(words.end(), {"--config", *cli.config});
  if (cli.broker) words.insert(words.end(), {"--broker", *cli.broker});
  if (cli.no_agent) words.emplace_back("--no-agent");
  return words;
}

std::optional<Cli> command_of(const Cli& view, const std::vector<std::string>& words) {
  std::vector<std::string> args = option_words(view);
  args.insert(args.end(), words.begin(), words.end());
  ParseOutcome parsed = parse_command_line(args);
  if (auto* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
  return std::nullopt;
}

// The agent's session: the stream is an `events` command in the agent, and so is each command.
class AgentSource final : public Source, public std::enable_shared_from_this<AgentSource> {
 public:
  AgentSource(const Cli& view, std::string config_path, BrokerKind kind, Timings timings,
              std::shared_ptr<std::atomic<bool>> screen)
      : view_(view), path_(std::move(config_path)), kind_(kind), timings_(timings), screen_(std::move(screen)) {}

  void start(std::shared_ptr<Inbox> inbox) override {
    std::optional<Cli> events = command_of(view_, {"events", "--snapshot", "--account-quotes"});
    std::thread([self = shared_from_this(), inbox, events = std::move(events)] {
      StreamOutput output(inbox, self->screen_);
      HandlerContext ctx{output, self->timings_};
      const std::optional<int> status =
          events ? agent::run_in_agent(*events, self->path_, self->kind_, ctx) : std::nullopt;
      if (!status) self->cold_ = true;
      inbox->feed_ended(status.value_or(1));
    }).detach();
  }
  int run(const Cli& cli, HandlerContext& ctx) override {
    if (auto status = agent::run_in_agent(cli, path_, kind_, ctx)) return *status;
    ctx.output.err("Not sent: the agent could not be used\n");
    return 1;
  }
  // The stream ended because the agent could not be used: the view runs on a session of its own.
  bool went_cold() const { return cold_; }

 private:
  Cli view_;
  std::string path_;
  BrokerKind kind_;
  Timings timings_;
  std::shared_ptr<std::atomic<bool>> screen_;
  std::atomic<bool> cold_{false};
};

// A session of the view's own, kept as the agent keeps one (logging in again when the platform
// ends it); the commands run on it one at a time.
class OwnSource final : public Source, public std::enable_shared_from_this<OwnSource> {
 public:
  OwnSource(const Config& config, agent::Connector connect, Timings timings,
            std::function<int(const Cli&, BrokerConnection&, HandlerContext&)> dispatch)
      : session_(std::make_shared<agent::Session>(config, std::move(connect), timings)),
        timings_(timings),
        dispatch_(std::move(dispatch)) {}

  // The first connect, before the screen is up: its lines on standard error; the exit status
  // when it failed.
  std::optional<int> open(Output& output) {
    std::lock_guard lock(command_mutex_);
    return session_->open(output);
  }

  void start(std::shared_ptr<Inbox> inbox) override {
    auto queue = session_->subscribe(true);
    std::thread([self = shared_from_this(), inbox, queue] { self->feed(*inbox, queue); }).detach();
  }

  int run(const Cli& cli, HandlerContext& ctx) override {
    std::lock_guard lock(command_mutex_);
    if (auto failed = session_->open(ctx.output)) return *failed;
    BrokerConnection connection = session_->command_connection();
    const int status = dispatch_(cli, connection, ctx);
    session_->end_command();
    return status;
  }

 private:
  void feed(Inbox& inbox, const std::shared_ptr<agent::EventQueue>& queue) {
    std::set<std::string> watched;
    for (;;) {
      agent::EventQueue::Taken taken = queue->take(timings_.events_heartbeat);
      bool ended = false;
      for (const EventLine& line : taken.lines) {
        if ((line.type == "position" || line.type == "order") && !line.symbol.empty() &&
            watched.insert(line.symbol).second) {
          if (auto asked = session_->watch_quotes(std::vector<std::string>{line.symbol}); !asked) {
            inbox.notice(fmt::format("Quotes of {} could not be asked for: {}", line.symbol, asked.error().display()));
          }
        }
        ended = ended || (line.type == "connection" && line.data.find("\"session_ended\"") != std::string::npos);
      }
      if (!taken.lines.empty()) inbox.lines(std::move(taken.lines));
      if (taken.closed) break;
      if (!ended) continue;
      CaptureOutput output;
      std::optional<int> failed;
      {
        std::lock_guard lock(command_mutex_);
        failed = session_->open(output);
      }
      if (!output.text().empty()) inbox.notice(output.text());
      if (failed) {
        inbox.lines({connection_line("stopped", session_->stop_reason().value_or("the login failed"), "")});
        inbox.feed_ended(*failed);
        break;
      }
    }
    session_->unsubscribe(queue);
  }

  std::shared_ptr<agent::Session> session_;
  Timings timings_;
  std::function<int(const Cli&, BrokerConnection&, HandlerContext&)> dispatch_;
  std::mutex command_mutex_;  // one command, or one login, at a time
};

// A command the view runs: one a key asked for, or a lookup of a symbol shown.
struct Job {
  std::uint64_t id = 0;
  std::vector<std::string> words;
  bool asked = false;  // a key asked for it: it runs before the lookups
};

// Runs the view's commands one at a time, the keys' before the lookups.
class Worker : public std::enable_shared_from_this<Worker> {
 public:
  Worker(Cli view, std::shared_ptr<Source> source, std::shared_ptr<Inbox> inbox, const HandlerContext& base,
         std::shared_ptr<DebugLog> log)
      : view_(std::move(view)),
        source_(std::move(source)),
        inbox_(std::move(inbox)),
        timings_(base.timings),
        now_(base.now),
        local_zone_(base.local_zone),
        allow_live_(base.allow_live),
        journal_(base.journal),
        log_(std::move(log)) {}

  void start() {
    std::thread([self = shared_from_this()] { self->loop(); }).detach();
  }
  void push(Job job) {
    {
      std::lock_guard lock(mutex_);
      if (job.asked) {
        jobs_.push_front(std::move(job));
      } else {
        jobs_.push_back(std::move(job));
      }
    }
    changed_.notify_all();
  }
  // Whether a command a key asked for is waiting or running.
  bool busy() {
    std::lock_guard lock(mutex_);
    return running_asked_ || std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.asked; });
  }
  // No more commands start; waits while one a key asked for runs (its questions declined).
  void stop() {
    answers_.decline_all();
    std::unique_lock lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    changed_.notify_all();
    changed_.wait(lock, [&] { return !running_asked_; });
  }
  Answers& answers() { return answers_; }

 private:
  void loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        running_asked_ = job.asked;
      }
      CaptureOutput output;
      ViewPrompt prompt(job.id, *inbox_, answers_, output);
      HandlerContext ctx{output, timings_, now_, local_zone_, allow_live_, &prompt, journal_};
      int status = 1;
      if (std::optional<Cli> cli = command_of(view_, job.words)) {
        log_->write(fmt::format("running: {}", fmt::join(job.words, " ")));
        try {
          status = source_->run(*cli, ctx);
        } catch (const std::exception& e) {
          output.err(fmt::format("internal error: {}\n", e.what()));
        }
      } else {
        output.err(fmt::format("internal error: the view made an invalid command: {}\n", fmt::join(job.words, " ")));
      }
      const std::string text = output.text();
      log_->write(fmt::format("{} ended ({}):\n{}", fmt::join(job.words, " "), status, text));
      inbox_->done({job.id, status, text});
      {
        std::lock_guard lock(mutex_);
        running_asked_ = false;
      }
      changed_.notify_all();
    }
  }

  Cli view_;
  std::shared_ptr<Source> source_;
  std::shared_ptr<Inbox> inbox_;
  Timings timings_;
  std::function<std::chrono::system_clock::time_point()> now_;
  const date::time_zone* local_zone_;
  bool allow_live_;
  TradeJournal* journal_;  // the program's, which outlives every command a key asked for (stop())
  std::shared_ptr<DebugLog> log_;
  Answers answers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool running_asked_ = false;
  bool stopping_ = false;
};

// The view's state on the screen's thread.
class View {
 public:
  View(const WatchParts& parts, std::shared_ptr<Inbox> inbox, std::shared_ptr<Worker> worker, DebugLog& log)
      : inbox_(std::move(inbox)), worker_(std::move(worker)), log_(log), refresh_(parts.config.tui.refresh_ms) {
    keys_ = watch::key_map(parts.config.hotkeys);
    const watch::ThemeChoice theme = watch::theme_choice(parts.config.theme);
    model_.theme = theme.theme;
    model_.color = !environment_variable("NO_COLOR").has_value();
    model_.help_lines = watch::help_lines(keys_);
    model_.header.connection = watch::Connection::LoggingIn;
    std::vector<std::string> problems = keys_.problems;
    if (theme.problem) problems.insert(problems.begin(), *theme.problem);
    if (!problems.empty()) {
      model_.status.text = problems.size() == 1 ? problems.front()
                                                : fmt::format("{} (and {} more: press ? for the keys)",
                                                              problems.front(), problems.size() - 1);
      for (const std::string& problem : problems) log_.write(problem);
    }
  }

  // Until q: the exit status.
  int run() {
    for (;;) {
      const auto now = std::chrono::system_clock::now();
      take(now);
      if (quitting_) return finish(0);
      draw_when_due(now);
      const console::TerminalInput input = console::read_terminal_input(wait_time(std::chrono::system_clock::now()));
      switch (input.kind) {
        case console::TerminalInput::Kind::Ended:
          return finish(1);
        case console::TerminalInput::Kind::Data:
          for (const screen::Key& key : decoder_.feed(input.bytes)) press(key);
          escape_since_ = decoder_.pending() ? std::optional(SteadyClock::now()) : std::nullopt;
          break;
        case console::TerminalInput::Kind::Timeout:
        case console::TerminalInput::Kind::Woken:
          if (escape_since_ && SteadyClock::now() - *escape_since_ >= kEscapeWait) {
            for (const screen::Key& key : decoder_.flush()) press(key);
            escape_since_.reset();
          }
          break;
      }
    }
  }

 private:
  using Time = std::chrono::system_clock::time_point;

  int finish(int status) {
    if (worker_->busy()) {
      model_.status = {model_.status.armed, "Waiting for the command to end..."};
      model_.dialog.clear();
      draw(std::chrono::system_clock::now());
    }
    worker_->stop();
    return status;
  }

  // What the other threads have handed over.
  void take(Time now) {
    Inbox::Taken taken = inbox_->take();
    for (const EventLine& line : taken.lines) {
      if (feed_.apply(model_, line, now)) dirty_ = true;
      if (line.type == "connection") log_.write(fmt::format("connection: {}", line.data));
    }
    for (const std::string& symbol : feed_.symbols()) {
      if (!looked_up_.insert(symbol).second) continue;
      const std::uint64_t id = next_job_++;
      lookups_.insert(id);
      worker_->push({id, {"lookup", symbol, "-o", "json"}});
    }
    for (const std::string& notice : taken.notices) {
      log_.write(notice);
      const std::vector<std::string> lines = text_lines(notice);
      if (!lines.empty() && !model_.status.question) {
        model_.status.text = lines.back();
        dirty_ = true;
      }
    }
    for (Inbox::Question& question : taken.questions) {
      asking_ = question.job;
      model_.dialog = std::move(question.dialog);
      model_.status.text = question.text;
      model_.status.question = true;
      model_.status.answer.clear();
      live_question_ = question.text.starts_with("This is a LIVE account");
      dirty_ = true;
    }
    for (const Inbox::Done& done : taken.done) finished(done);
    if (taken.feed_end) {
      log_.write(fmt::format("the event stream ended with status {}", *taken.feed_end));
      if (model_.header.connection != watch::Connection::Stopped) {
        model_.header.connection = watch::Connection::Stopped;
        model_.header.connection_text = "the event stream ended";
      }
      dirty_ = true;
    }
    if (feed_.expire(model_, now)) dirty_ = true;
  }

  void finished(const Inbox::Done& done) {
    if (lookups_.erase(done.job) != 0) {
      // The document after the lines about symbols that were not found.
      const std::string_view output = done.output;
      const std::size_t start = output.starts_with("[") ? 0 : output.find("\n[");
      if (start != std::string_view::npos && watch::apply_lookup(model_, output.substr(start == 0 ? 0 : start + 1))) {
        dirty_ = true;
      }
      return;
    }
    if (asking_ == done.job) {
      asking_.reset();
      model_.dialog.clear();
      model_.status.question = false;
      model_.status.answer.clear();
    }
    const auto own = owns_.find(done.job);
    const std::vector<std::string> lines = text_lines(done.output);
    const bool not_sent =
        std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Not sent"); });
    if (own != owns_.end()) {
      if (done.status != 0 || not_sent) feed_.dropped(model_, own->second);
      owns_.erase(own);
    }
    model_.status.text = lines.empty() ? fmt::format("The command ended with status {}", done.status) : lines.back();
    dirty_ = true;
  }

  // The key's action, or its answer to the question that waits.
  void press(const screen::Key& key) {
    dirty_ = true;
    if (key.ctrl && key.ch == 'c') {
      quitting_ = true;
      return;
    }
    if (model_.status.question) {
      answer(key);
      return;
    }
    if (model_.help) {
      model_.help = false;
      if (key.code == screen::KeyCode::Escape || key == screen::Key::character('?')) return;
    }
    const watch::KeyPress pressed = watch::key_press(keys_, key);
    if (pressed.hotkey) {
      hotkey(*pressed.hotkey);
      return;
    }
    if (!pressed.view) return;
    switch (*pressed.view) {
      case watch::ViewKey::Up:
        model_.selected = watch::move_selection(model_, -1);
        break;
      case watch::ViewKey::Down:
        model_.selected = watch::move_selection(model_, 1);
        break;
      case watch::ViewKey::Help:
        model_.help = true;
        break;
      case watch::ViewKey::Quit:
        quitting_ = true;
        break;
      case watch::ViewKey::Arm:
        model_.status.armed = !model_.status.armed;
        model_.status.text =
            model_.status.armed ? "Hotkeys armed: each order is previewed and sent on y" : "Hotkeys off";
        break;
      case watch::ViewKey::CancelOrder:
        cancel_order();
        break;
      case watch::ViewKey::CancelSymbol:
        cancel_symbol();
        break;
    }
  }

  void answer(const screen::Key& key) {
    if (key.code == screen::KeyCode::Escape) {
      give(std::string("n"));
      return;
    }
    if (!live_question_) {
      give(std::string(key == screen::Key::character('y') || key == screen::Key::character('Y') ? "y" : "n"));
      return;
    }
    // A live account's id, typed in full.
    if (key.code == screen::KeyCode::Enter) {
      give(model_.status.answer);
    } else if (key.code == screen::KeyCode::Backspace) {
      if (!model_.status.answer.empty()) model_.status.answer.pop_back();
    } else if (key.code == screen::KeyCode::Char && !key.ctrl && !key.alt && key.ch >= 0x20 && key.ch < 0x7f) {
      model_.status.answer += static_cast<char>(key.ch);
    }
  }

  void give(std::string answer) {
    const bool yes = live_question_ ? !answer.empty() : answer == "y";
    if (asking_) {
      if (auto own = owns_.find(*asking_); own != owns_.end() && yes) {
        feed_.sent(model_, own->second, std::chrono::system_clock::now());
      }
    }
    model_.dialog.clear();
    model_.status.question = false;
    model_.status.answer.clear();
    model_.status.text = yes ? "Sending..." : "Not sent";
    worker_->answers().give(std::move(answer));
  }

  bool refuse_when_busy() {
    if (!worker_->busy()) return false;
    model_.status.text = "A command is running: wait for it to end";
    return true;
  }

  void hotkey(const watch::Hotkey& hotkey) {
    auto order = watch::hotkey_order(hotkey, model_, std::chrono::system_clock::now());
    if (!order) {
      model_.status.text = order.error();
      return;
    }
    if (refuse_when_busy()) return;
    const OrderSpec& spec = order->order;
    watch::OrderRow row;
    row.symbol = spec.symbol;
    row.side = spec.side;
    row.type = spec.order_type;
    row.quantity = spec.quantity;
    row.price = spec.limit_price;
    const std::uint64_t own = feed_.stage(model_, row);
    Job job{next_job_++,
            {"order", spec.side == "BUY" ? "buy" : "sell", spec.symbol, shortest_decimal(spec.quantity), "--limit",
             shortest_decimal(*spec.limit_price)},
            true};
    owns_[job.id] = own;
    model_.status.text = fmt::format("Preparing: {}", order->what);
    worker_->push(std::move(job));
  }

  bool refuse_when_down() {
    auto down = watch::connection_refusal(model_);
    if (down) model_.status.text = *down;
    return down.has_value();
  }

  void cancel_order() {
    if (refuse_when_down()) return;
    if (!model_.selected || model_.selected->section != watch::Section::Orders ||
        model_.selected->index >= model_.orders.size()) {
      model_.status.text = "Select an order first";
      return;
    }
    const watch::OrderRow& order = model_.orders[model_.selected->index];
    if (order.own != 0 || order.id.empty()) {
      model_.status.text = "The broker has not named this order yet";
      return;
    }
    if (!order.working()) {
      model_.status.text = fmt::format("Order {} is {} already", order.id, watch::stage_text(order.stage));
      return;
    }
    if (refuse_when_busy()) return;
    model_.status.text = fmt::format("Preparing: cancel order {}", order.id);
    worker_->push({next_job_++, {"order", "cancel", order.id}, true});
  }

  void cancel_symbol() {
    if (refuse_when_down()) return;
    const std::string* symbol = model_.selected_symbol();
    if (!symbol) {
      model_.status.text = "Select a position or an order first";
      return;
    }
    if (refuse_when_busy()) return;
    model_.status.text = fmt::format("Preparing: cancel every {} order", *symbol);
    worker_->push({next_job_++, {"order", "cancel", "--all", "--symbol", *symbol}, true});
  }

  // The frame when the model changed and refresh_ms has passed since the last one, or when a
  // timed change (a highlight's end, a quote going stale, an age ticking) is due.
  void draw_when_due(Time now) {
    const auto size = console::terminal_size().value_or(std::pair(80, 24));
    if (size != size_) {
      size_ = size;
      shown_ = screen::Grid();  // a full repaint
      dirty_ = true;
    }
    const bool timed = next_timed_ && now >= *next_timed_;
    if (!dirty_ && !timed) return;
    if (SteadyClock::now() - last_frame_ < refresh_) return;
    draw(now);
  }

  void draw(Time now) {
    model_.selected = watch::clamp_selection(model_);
    highlights_ = watch::track_changes(highlights_, model_, now);
    screen::Grid frame = watch::draw_watch(model_, size_.first, size_.second, now, highlights_);
    const std::string bytes = screen::render_frame(shown_, frame, {.color = model_.color});
    if (!bytes.empty()) console::write_screen(bytes);
    shown_ = std::move(frame);
    last_frame_ = SteadyClock::now();
    dirty_ = false;
    next_timed_ = watch::next_redraw(model_, highlights_, now);
    if (auto expiry = feed_.next_expiry(); expiry && (!next_timed_ || *expiry < *next_timed_)) next_timed_ = expiry;
  }

  std::chrono::milliseconds wait_time(Time now) const {
    std::chrono::milliseconds wait = 1000ms;  // the terminal's size is looked at once a second
    if (escape_since_) wait = std::min(wait, kEscapeWait);
    if (dirty_) {
      const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - last_frame_);
      wait = std::min(wait, std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(refresh_) - since));
    }
    if (next_timed_) {
      wait = std::min(wait, std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(*next_timed_ - now)));
    }
    return wait;
  }

  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<Worker> worker_;
  DebugLog& log_;
  std::chrono::milliseconds refresh_;
  watch::KeyMap keys_;
  watch::WatchModel model_;
  watch::Feed feed_;
  watch::Highlights highlights_;
  screen::KeyDecoder decoder_;
  screen::Grid shown_;
  std::pair<int, int> size_{0, 0};
  SteadyClock::time_point last_frame_{};
  std::optional<Time> next_timed_;
  std::optional<SteadyClock::time_point> escape_since_;
  bool dirty_ = true;
  bool quitting_ = false;
  std::optional<std::uint64_t> asking_;  // the job whose question waits
  bool live_question_ = false;
  std::uint64_t next_job_ = 1;
  std::map<std::uint64_t, std::uint64_t> owns_;  // a job, the staged order row it sends
  std::set<std::uint64_t> lookups_;
  std::set<std::string> looked_up_;
};

}  // namespace

int run_watch(const WatchParts& parts) {
  Output& output = parts.ctx.output;
  if (!console::stdin_is_terminal() || !console::stdout_is_terminal()) {
    output.err("watch needs a terminal: standard input and output must be a terminal\n");
    return 1;
  }
  // Shared with the threads, which the process ends without joining.
  auto inbox = std::make_shared<Inbox>();
  auto screen = std::make_shared<std::atomic<bool>>(false);
  auto log = std::make_shared<DebugLog>(parts.config.tui.debug_log);
  std::shared_ptr<Source> source;

  auto own_session = [&]() -> std::optional<int> {
    auto own = std::make_shared<OwnSource>(parts.config, parts.connect, parts.ctx.timings, parts.dispatch);
    if (auto failed = own->open(output)) return failed;
    source = own;
    source->start(inbox);
    return std::nullopt;
  };
  if (agent::wanted(parts.cli, parts.config)) {
    auto agent_source =
        std::make_shared<AgentSource>(parts.cli, parts.config_path, parts.kind, parts.ctx.timings, screen);
    source = agent_source;
    source->start(inbox);
    inbox->wait_for_feed();
    Inbox::Taken first = inbox->take();
    if (first.lines.empty()) {
      if (!agent_source->went_cold()) return first.feed_end.value_or(1);
      if (auto failed = own_session()) return *failed;
    } else {
      inbox->lines(std::move(first.lines));
      if (first.feed_end) inbox->feed_ended(*first.feed_end);
    }
  } else if (auto failed = own_session()) {
    return *failed;
  }

  auto worker = std::make_shared<Worker>(parts.cli, source, inbox, parts.ctx, log);
  worker->start();

  LogSink sink(*log);
  console::enable_wait_indicator(false);
  if (!console::enter_screen_mode(screen::leave_screen())) {
    output.err("watch needs a terminal that takes keys one by one\n");
    return 1;
  }
  console::write_screen(screen::enter_screen());
  console::set_sink(&sink);
  *screen = true;
  const int status = View(parts, inbox, worker, *log).run();
  console::set_sink(nullptr);
  console::leave_screen_mode();
  return status;
}

}  // namespace orvane::cli
