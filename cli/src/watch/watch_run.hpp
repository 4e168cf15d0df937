#pragma once
// orvane-cli watch: the live view on the terminal. The account's changes come as the lines of
// `events` (from the agent's stream when the agent is on, otherwise from a session of the
// view's own) and fill the model (watch/watch_feed.hpp); each frame is drawn from the model
// (watch/view.hpp) and its difference to the last one written to the terminal
// (screen/render.hpp).
//
// Orders, cancels and closes from the keys run as the order commands run, one at a time on a
// worker thread: the command is made of words (`order buy AAPL 100 --limit 189.27`) and runs in
// the agent or on the view's session, so its preview, its confirmation (asked in the view), its
// journal line and its single send are those of the command typed in a shell. The symbols
// shown are looked up once each (borrow status, increments) on the same worker, after the
// commands a key asked for.
//
// The screen is the terminal's alternate screen, put back on quitting, on Ctrl-C, on a crash
// signal and when the terminal goes. While the view runs, what the program would write to its
// standard streams goes to the configuration's debug_log (a file only the user may read), or
// nowhere.

#include <functional>
#include <string>

#include "broker.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"
#include "config.hpp"

namespace orvane::cli {

struct WatchParts {
  const Cli& cli;
  HandlerContext& ctx;
  const Config& config;
  std::string config_path;
  BrokerKind kind = BrokerKind::Dxtrade;
  // A session of the view's own, when the agent is off or cannot be used.
  std::function<Result<BrokerConnection>(const Config&)> connect;
  // Runs a parsed command on a connection (the entry point's dispatch).
  std::function<int(const Cli&, BrokerConnection&, HandlerContext&)> dispatch;
};

// The exit status: 0 after q; 1 when the view could not start (said on standard error: no
// terminal, a failed connect) or the terminal went away.
int run_watch(const WatchParts& parts);

}  // namespace orvane::cli
