// The manual page's sections from the README: only those for users, and no reference to a
// section the page lacks.

#include "manual_sections.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "manual_page.hpp"

namespace orvane::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A README with every section the page takes, and others it must leave out.
std::string readme(const std::string& credentials_body) {
  return "# prog\n\nintro for developers\n\n## The demo\nscripts/demo\n\n"
         "## Using it\n```\nprog status\n```\nWhat it does.\n\n### Output for scripts\n- JSON\n- CSV\n\n"
         "### Setting up from the command line\n`config init` (see \"Configuration\").\n\n"
         "### The agent\nKeeps the session.\n\n"
         "### Live terminal\nThe whole screen.\n\n"
         "### The account\nnot in the page\n\n"
         "### Trading\nA preview first.\n\n"
         "## Exit status\n- 0: done\n\n## Environment\n- `APPDATA`\n\n## Files\n- config.toml\n\n"
         "## Configuration\n```toml\n## not a heading\n```\nkeys\n\n## Credentials\n" +
         credentials_body + "\n## Tests\nctest, Wine\n";
}

TEST(ManualSections, TakesTheSectionsForUsersUnderTheirManualTitles) {
  auto sections = manual_sections(readme("In the store.\n"));
  ASSERT_TRUE(sections.has_value()) << sections.error();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"DESCRIPTION", "```\nprog status\n```\nWhat it does.\n\n"},
      {"SETTING UP", "`config init` (see CONFIGURATION).\n\n"},
      {"AGENT", "Keeps the session.\n\n"},
      {"LIVE TERMINAL", "The whole screen.\n\n"},
      {"OUTPUT FORMATS", "- JSON\n- CSV\n\n"},
      {"TRADING", "A preview first.\n\n"},
      {"CONFIGURATION", "```toml\n## not a heading\n```\nkeys\n\n"},
      {"CREDENTIAL STORE", "In the store.\n\n"},
      {"EXIT STATUS", "- 0: done\n\n"},
      {"ENVIRONMENT", "- `APPDATA`\n\n"},
      {"FILES", "- config.toml\n\n"},
  };
  EXPECT_EQ(*sections, expected);
}

TEST(ManualSections, RefusesAMissingSectionOrAReferenceToOneThePageLacks) {
  EXPECT_EQ(manual_sections("## Using it\ntext\n").error(),
            "the section \"Setting up from the command line\" is missing");
  EXPECT_EQ(manual_sections(readme("Run them (see \"Tests\").\n")).error(),
            "the section \"Credentials\" refers to the section \"Tests\", which the manual page does not carry");
}

std::string real_page() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/README.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto sections = manual_sections(text.str());
  EXPECT_TRUE(sections.has_value()) << sections.error();
  return manual_page(sections.value_or(std::vector<std::pair<std::string, std::string>>{}));
}

// The page made from this project's README: a user's sections in a manual's order, and
// nothing about building or testing the program.
TEST(ManualSections, ThePageOfThisReadme) {
  const std::string page = real_page();
  std::size_t at = 0;
  for (const char* title :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "SETTING UP", "AGENT", "LIVE TERMINAL",
        "OUTPUT FORMATS", "TRADING", "CONFIGURATION", "CREDENTIAL STORE", "EXIT STATUS", "ENVIRONMENT", "FILES"}) {
    const auto found = page.find("\n.SH " + std::string(title) + "\n", at);
    ASSERT_NE(found, std::string::npos) << title;
    at = found;
  }
  for (const char* developer_word : {"scripts/", "ctest", "Wine", "tests/", "test suite", "sandbox", "bench", "build/",
                                     "CMake", "keyring_session"}) {
    EXPECT_THAT(page, Not(HasSubstr(developer_word))) << developer_word;
  }
  // The commands' own words, from the command table, and the trading texts from the README.
  for (const char* text :
       {".B position close SYMBOL\nClose a whole position, or every position\n.br\n"
        "\\-\\-all \\- Close every position of the account\n",
        "Close all positions preview", "Market closed: the order waits for the open", "SHORT SALE:", "Covers short:"}) {
    EXPECT_THAT(page, HasSubstr(text)) << text;
  }
  // The environment variables a user sets are all explained.
  for (const char* variable :
       {"APPDATA", "XDG_CONFIG_HOME", "ORVANE_USERNAME", "ORVANE_PASSWORD_FILE", "ORVANE_PASSWORD", "ORVANE_DEBUG"}) {
    EXPECT_THAT(page, HasSubstr(variable)) << variable;
  }
}

}  // namespace
}  // namespace orvane::cli
