#pragma once
// The questions a person answers before a trade request is sent. Abstract so that tests, and
// a process that runs commands on behalf of a client elsewhere, answer in place of a terminal.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::cli {

class Prompt {
 public:
  virtual ~Prompt() = default;
  // Whether a person can answer: standard input is a terminal.
  virtual bool interactive() const = 0;
  // Shows `question` (on standard error, no line end) and reads the answer, one line without
  // its line end; nothing when the input has ended.
  virtual std::optional<std::string> ask(std::string_view question) = 0;
};

// The process's own terminal: the question on standard error, the answer from standard input.
class TerminalPrompt final : public Prompt {
 public:
  bool interactive() const override;
  std::optional<std::string> ask(std::string_view question) override;
};

// A prompt nobody answers: not interactive, and every question ends the input.
class NoPrompt final : public Prompt {
 public:
  bool interactive() const override { return false; }
  std::optional<std::string> ask(std::string_view) override { return std::nullopt; }
};

}  // namespace orvane::cli
