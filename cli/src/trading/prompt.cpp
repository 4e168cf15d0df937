#include "trading/prompt.hpp"

#include "console.hpp"
#include "terminal_input.hpp"

namespace orvane::cli {

bool TerminalPrompt::interactive() const { return console::stdin_is_terminal(); }

std::optional<std::string> TerminalPrompt::ask(std::string_view question) {
  console::write_stderr(question);
  return console::read_input_line(false);
}

}  // namespace orvane::cli
