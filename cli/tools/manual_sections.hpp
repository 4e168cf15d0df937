#pragma once
// The sections of the manual page that are taken from the README: only those written for
// users (never the building, testing or architecture notes), under the titles a manual
// page uses.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::cli {

// The README sections the manual page carries, in its order: the README's heading and the
// manual's title. A heading's section ends at the next heading of its level or above; the
// first one ("Using it") ends at its first subsection, which come as sections of their own.
struct ManualSource {
  std::string_view heading;
  std::string_view title;
};
inline constexpr ManualSource kManualSources[] = {
    {"Using it", "DESCRIPTION"},
    {"Setting up from the command line", "SETTING UP"},
    {"The agent", "AGENT"},
    {"Live terminal", "LIVE TERMINAL"},
    {"Output for scripts", "OUTPUT FORMATS"},
    {"Trading", "TRADING"},
    {"Configuration", "CONFIGURATION"},
    {"Credentials", "CREDENTIAL STORE"},
    {"Exit status", "EXIT STATUS"},
    {"Environment", "ENVIRONMENT"},
    {"Files", "FILES"},
};

// The (title, body) pairs of kManualSources taken from `readme` (Markdown), for
// manual_page(). A reference to another section, written `see "Heading"`, becomes `see
// TITLE`. Fails with a message when a section is missing or refers to a section the page
// does not carry.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> manual_sections(std::string_view readme);

}  // namespace orvane::cli
