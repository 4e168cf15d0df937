#pragma once
// What every command handler gets besides the connection: the output streams, the
// front end's waits, the clock, the machine's time zone and the live-account setting. The
// program passes the real ones; in-process tests pass recorders, short waits and fixed times.

#include <chrono>
#include <functional>

#include "output.hpp"
#include "timings.hpp"

namespace date {
class time_zone;
}

namespace orvane::cli {

struct HandlerContext {
  Output& output;
  Timings timings{};
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // The machine's local time zone; null means "look it up when first needed".
  const date::time_zone* local_zone = nullptr;
  // The configuration's allow_live: a command that switches accounts keeps to the same
  // live-account rule as the connect.
  bool allow_live = false;
};

}  // namespace orvane::cli
