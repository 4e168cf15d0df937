#pragma once
// The lines a run writes around its connect, the same whether the command connects itself or
// the agent connects for it.

#include <string>

#include "config.hpp"
#include "error.hpp"

namespace orvane::cli {

// "Connecting to {base_url} ({kind})...\n"
std::string connecting_line(const Config& config);

// "Connection failed: {error}\n", followed by what to do where the program knows it: when no
// credentials are stored, "Run 'orvane-cli login' to store them.\n".
std::string connection_failed_lines(const CoreError& error);

}  // namespace orvane::cli
