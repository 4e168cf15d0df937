#pragma once
// What every command handler gets besides the connection: the output streams, the
// front end's waits, the clock, the machine's time zone, the live-account setting, and for
// trading the person who confirms and the journal. The program passes the real ones;
// in-process tests pass recorders, short waits, fixed times and their own answers.

#include <chrono>
#include <functional>

#include "commands/output.hpp"
#include "timings.hpp"

namespace date {
class time_zone;
}

namespace orvane::cli {

class Prompt;
class TradeJournal;

struct HandlerContext {
  Output& output;
  Timings timings{};
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // The machine's local time zone; null means "look it up when first needed".
  const date::time_zone* local_zone = nullptr;
  // The configuration's allow_live: a command that switches accounts keeps to the same
  // live-account rule as the connect.
  bool allow_live = false;
  // Who answers the confirmation of a trade request; null: nobody (as when not at a terminal).
  Prompt* prompt = nullptr;
  // Where trade requests and their outcomes are recorded; null: nowhere, so nothing is sent.
  TradeJournal* journal = nullptr;
};

}  // namespace orvane::cli
