#pragma once
// Which agent serves a command: one per configuration file and broker kind (its name), holding
// what the file said when it started (its key). A command whose key differs from its agent's
// finds a configuration that has changed since, or is another version of the program: that
// agent ends and a new one starts.

#include <string>
#include <string_view>

#include "broker.hpp"
#include "error.hpp"

namespace orvane::cli::agent {

struct Identity {
  std::string config_path;  // absolute, links resolved
  BrokerKind broker = BrokerKind::Dxtrade;
  std::string name;  // 32 hexadecimal digits: of the path and the broker kind
  std::string key;   // 64 hexadecimal digits: of the path, the file's bytes, the broker kind and
                     // the program's version
  std::string text;  // the file's bytes the key was made of
};

// Reads the configuration file at `config_path`; the error (IO kind, with the system's error
// number) says why it cannot be read: "<config_path>: <reason>".
Result<Identity> identify(const std::string& config_path, BrokerKind broker);
// The same for the program of version `version` (a version_line()).
Result<Identity> identify(const std::string& config_path, BrokerKind broker, std::string_view version);

}  // namespace orvane::cli::agent
