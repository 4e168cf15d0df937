#pragma once
// Which agent serves a command: one per configuration file and broker (its name), holding what
// the file said when it started (its key). A command whose key differs from its agent's
// finds a configuration that has changed since, or is another version of the program: that
// agent ends and a new one starts.

#include <string>
#include <string_view>

#include "error.hpp"

namespace orvane::cli::agent {

struct Identity {
  std::string config_path;  // absolute, links resolved
  std::string broker;       // the broker's name ("dxtrade", "ibkr")
  std::string name;         // 32 hexadecimal digits: of the path and the broker
  std::string key;          // 64 hexadecimal digits: of the path, the file's bytes, the broker and the
                            // program's version
  std::string text;         // the file's bytes the key was made of
};

// Reads the configuration file at `config_path` for the agent of `broker` run by the program of
// `version`; the error (IO kind, with the system's error number) says why it cannot be read:
// "<config_path>: <reason>".
Result<Identity> identify(const std::string& config_path, std::string_view broker, std::string_view version);

}  // namespace orvane::cli::agent
