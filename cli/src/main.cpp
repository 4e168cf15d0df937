#include <string>
#include <vector>

#include "console.hpp"
#include "entry/entry.hpp"
#include "entry/platform.hpp"
#include "trading/journal.hpp"
#include "trading/prompt.hpp"

namespace {

// The whole run; everything it made is destroyed when it returns.
int run_program(int argc, char** argv) {
  using namespace orvane;
  // Only a person watching a terminal needs to see that a long wait is in progress.
  if (console::stderr_is_terminal()) console::enable_wait_indicator(true);
  cli::ConsoleOutput output;
  cli::TerminalPrompt prompt;
  cli::FileJournal journal;
  cli::HandlerContext ctx{output};
  ctx.prompt = &prompt;
  ctx.journal = &journal;
  std::vector<std::string> args = cli::command_line_arguments(argc, argv);
  return cli::main_with(args, cli::real_backends(), ctx);
}

}  // namespace

int main(int argc, char** argv) {
  orvane::console::init();
  // The connectors' event threads may still be reading: the process ends without static
  // destructors (see end_process).
  orvane::console::end_process(run_program(argc, argv));
}
