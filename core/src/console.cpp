#include "console.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// A build with the leak sanitizer runs its check at the end, as a normal exit would.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ORVANE_LEAK_CHECK 1
#endif
#endif
#ifdef ORVANE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace orvane::console {

namespace {

constexpr std::string_view kErase = "\r\x1b[K";

struct Indicator {
  std::mutex mutex;
  Sink* sink = nullptr;
  std::condition_variable wake;
  bool enabled = false;
  bool shown = false;
  bool ticker_started = false;
  bool stdout_closed = false;  // a write to standard output failed: its reader has gone
  std::optional<std::string> what;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

Indicator& indicator() {
  static Indicator* instance = new Indicator();  // never destroyed: threads may write during exit
  return *instance;
}

// Every write of this module goes through here, under the indicator's lock.
void emit(Indicator& ind, Stream stream, std::string_view text) {
  if (ind.sink != nullptr) {
    ind.sink->write(stream, text);
  } else if (!detail::write_whole(stream, text) && stream == Stream::Stdout) {
    ind.stdout_closed = true;
  }
}

std::string render(const Indicator& ind) {
  std::string line = fmt::format("{}...", *ind.what);
  if (ind.deadline) {
    auto left = std::chrono::ceil<std::chrono::seconds>(*ind.deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::seconds(0);
    line += fmt::format(" ({}s left)", left.count());
  }
  return line;
}

// Redraws the indicator line a few times a second while a scope is active.
void ticker() {
  Indicator& ind = indicator();
  std::unique_lock lock(ind.mutex);
  for (;;) {
    ind.wake.wait_for(lock, std::chrono::milliseconds(250));
    if (ind.enabled && ind.what) {
      emit(ind, Stream::Stderr, std::string(kErase) + render(ind));
      ind.shown = true;
    }
  }
}

void erase_locked(Indicator& ind) {
  if (ind.shown) {
    emit(ind, Stream::Stderr, kErase);
    ind.shown = false;
  }
}

}  // namespace

void write_stderr(std::string_view text) {
  Indicator& ind = indicator();
  std::lock_guard lock(ind.mutex);
  if (ind.shown) {
    std::string joined(kErase);
    joined += text;
    emit(ind, Stream::Stderr, joined);
    ind.shown = false;
  } else {
    emit(ind, Stream::Stderr, text);
  }
}

void write_stdout(std::string_view text) {
  Indicator& ind = indicator();
  std::lock_guard lock(ind.mutex);
  erase_locked(ind);
  emit(ind, Stream::Stdout, text);
}

void write_screen(std::string_view bytes) {
  Indicator& ind = indicator();
  std::lock_guard lock(ind.mutex);
  detail::write_whole(Stream::Stdout, bytes);
}

bool stdout_closed() {
  Indicator& ind = indicator();
  std::lock_guard lock(ind.mutex);
  return ind.stdout_closed;
}

void relay_stderr(std::string_view text) {
  Indicator& ind = indicator();
  std::lock_guard lock(ind.mutex);
  emit(ind, Stream::Stderr, text);
  if (ind.enabled && !text.empty()) ind.shown = text.back() != '\n';
}

void set_sink(Sink* sink) {
  Indicator& ind = indicator();
  std::lock_guard lock(ind.mutex);
  ind.sink = sink;
}

void enable_wait_indicator(bool enabled) {
  Indicator& ind = indicator();
  std::lock_guard lock(ind.mutex);
  ind.enabled = enabled;
  if (!enabled) erase_locked(ind);
}

namespace detail {

void erase_indicator_for_exit() {
  Indicator& ind = indicator();
  ind.mutex.lock();  // never released: the process ends next
  erase_locked(ind);
}

}  // namespace detail

void end_process(int status) {
  std::fflush(nullptr);
  detail::restore_streams_for_exit();
#ifdef ORVANE_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

WaitIndicator::WaitIndicator(std::string what, std::optional<std::chrono::steady_clock::time_point> deadline) {
  Indicator& ind = indicator();
  std::lock_guard lock(ind.mutex);
  previous_what_ = std::move(ind.what);
  previous_deadline_ = ind.deadline;
  ind.what = std::move(what);
  ind.deadline = deadline;
  if (!ind.enabled) return;
  if (!ind.ticker_started) {
    std::thread(ticker).detach();
    ind.ticker_started = true;
  }
  emit(ind, Stream::Stderr, std::string(kErase) + render(ind));
  ind.shown = true;
}

WaitIndicator::~WaitIndicator() {
  Indicator& ind = indicator();
  std::lock_guard lock(ind.mutex);
  ind.what = std::move(previous_what_);
  ind.deadline = previous_deadline_;
  if (!ind.what) erase_locked(ind);
}

}  // namespace orvane::console
