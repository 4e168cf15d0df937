#pragma once
// Moving plain-text credentials out of config.toml into the credential store.

#include <string>

#include "config.hpp"

namespace orvane {

// Takes the username and password out of `config`. When both are non-empty and the
// credential store accepts them, the file at `path` is rewritten without them. Nothing
// about the outcome is reported: a failed migration leaves the file as it was, and the
// Config the program runs with holds no credentials either way.
void migrate_credentials(Config& config, const std::string& path);

}  // namespace orvane
