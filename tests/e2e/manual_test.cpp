// The manual page, rendered by groff as man renders it: no warnings, and the sections there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/support/run_cli.hpp"
#include "manual_page.hpp"
#include "manual_sections.hpp"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;

TEST(ManualPage, RendersWithoutWarnings) {
  if (run_program({"sh", "-c", "command -v groff >/dev/null"}).status != 0) GTEST_SKIP() << "groff is not installed";
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/README.md", std::ios::binary);
  std::stringstream readme;
  readme << in.rdbuf();
  auto sections = cli::manual_sections(readme.str());
  ASSERT_TRUE(sections.has_value()) << sections.error();
  TempDir dir;
  const std::string page = dir.write("orvane-cli.1", cli::manual_page(*sections));
  // -P-cbou: plain text, no overstriking for bold and underline.
  CliRun rendered =
      run_program({"groff", "-man", "-Tutf8", "-ww", "-P-cbou", page}, CliEnv{.changes = {{"LC_ALL", "C.UTF-8"}}});
  EXPECT_EQ(rendered.status, 0);
  EXPECT_EQ(rendered.err, "");
  for (const char* title :
       {"DESCRIPTION", "OUTPUT FORMATS", "CREDENTIAL STORE", "EXIT STATUS", "ENVIRONMENT", "FILES"}) {
    EXPECT_THAT(rendered.out, HasSubstr(title)) << title;
  }
}

}  // namespace
}  // namespace orvane::testing
