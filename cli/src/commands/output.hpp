#pragma once
// Where handlers write: standard output for results, standard error for progress and
// errors. Abstract so in-process tests can record what a handler printed.

#include <string>
#include <string_view>

namespace orvane::cli {

class Output {
 public:
  virtual ~Output() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
  // Standard-error text another process wrote for this run (the agent's answer to a command).
  virtual void relayed_err(std::string_view text) { err(text); }
  // Whether standard output's reader has gone: what is written goes nowhere.
  virtual bool closed() const { return false; }
  // Whether what goes to standard output, and to standard error, shows on a terminal.
  virtual bool out_terminal() const { return false; }
  virtual bool err_terminal() const { return false; }
};

// The process's own streams, through the console's single-write functions.
class ConsoleOutput final : public Output {
 public:
  void out(std::string_view text) override;
  void err(std::string_view text) override;
  void relayed_err(std::string_view text) override;
  bool closed() const override;
  bool out_terminal() const override;
  bool err_terminal() const override;
};

}  // namespace orvane::cli
