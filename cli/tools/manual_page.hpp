#pragma once
// The manual page orvane-cli.1, in roff, made from the command grammar and README sections.

#include <string>
#include <utility>
#include <vector>

namespace orvane::cli {

// The manual page made from the command grammar and `sections` (title and Markdown body
// pairs, from the README: manual_sections()): the first follows the synopsis as the
// description, the others follow the commands.
std::string manual_page(const std::vector<std::pair<std::string, std::string>>& sections);

}  // namespace orvane::cli
