#pragma once
// Moving plain-text credentials out of config.toml into the credential store.

#include <string>

#include "config.hpp"

namespace orvane {

// Takes the username and password out of `config`. When both are non-empty and the
// credential store accepts them (as a pair: a store that takes one and refuses the other
// gets its earlier pair back), the file at `path` is rewritten without them. When the
// store refuses them, the file keeps its text but is made readable by its owner only, and
// two lines on standard error say why and that the password is still in the file. The
// Config the program runs with holds no credentials either way.
void migrate_credentials(Config& config, const std::string& path);

}  // namespace orvane
