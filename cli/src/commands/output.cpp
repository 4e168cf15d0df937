#include "commands/output.hpp"

#include "console.hpp"

namespace orvane::cli {

void ConsoleOutput::out(std::string_view text) { console::write_stdout(text); }

void ConsoleOutput::err(std::string_view text) { console::write_stderr(text); }

void ConsoleOutput::relayed_err(std::string_view text) { console::relay_stderr(text); }

bool ConsoleOutput::closed() const { return console::stdout_closed(); }

bool ConsoleOutput::out_terminal() const { return console::stdout_is_terminal(); }

bool ConsoleOutput::err_terminal() const { return console::stderr_is_terminal(); }

}  // namespace orvane::cli
