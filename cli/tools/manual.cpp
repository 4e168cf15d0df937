// Writes the manual page and the shell completion scripts of orvane-cli into a folder:
//   orvane-manual README.md OUTDIR
// The page is made from the command grammar and the README's sections for users (see
// manual_sections.hpp); the scripts from the grammar alone.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/completions.hpp"
#include "manual_page.hpp"
#include "manual_sections.hpp"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvane-manual README.md OUTDIR\n");
    return 2;
  }
  std::ifstream readme(argv[1], std::ios::binary);
  if (!readme) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << readme.rdbuf();
  const auto sections = orvane::cli::manual_sections(text.str());
  if (!sections) {
    std::fprintf(stderr, "%s: %s\n", argv[1], sections.error().c_str());
    return 1;
  }
  const std::filesystem::path out(argv[2]);
  using orvane::cli::completion_script;
  const bool ok = write(out / "orvane-cli.1", orvane::cli::manual_page(*sections)) &&
                  write(out / "orvane-cli.bash", completion_script("bash")) &&
                  write(out / "_orvane-cli", completion_script("zsh")) &&
                  write(out / "orvane-cli.fish", completion_script("fish")) &&
                  write(out / "orvane-cli.ps1", completion_script("powershell"));
  if (!ok) {
    std::fprintf(stderr, "cannot write into %s\n", argv[2]);
    return 1;
  }
  return 0;
}
