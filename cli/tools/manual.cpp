// Writes the manual page and the shell completion scripts of orvane-cli into a folder:
//   orvane-manual README.md OUTDIR
// The page is made from the command grammar and the README's sections on configuration,
// credentials, exit status and environment; the scripts from the grammar alone.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command_line.hpp"

namespace {

// The body of each "## Title" section of `markdown` whose title is in `titles`, in the
// order of `titles`; a section ends at the next heading of level one or two.
std::vector<std::pair<std::string, std::string>> sections(const std::string& markdown,
                                                          const std::vector<std::string>& titles) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string& title : titles) {
    const std::string heading = "\n## " + title + "\n";
    const auto start = markdown.find(heading);
    if (start == std::string::npos) continue;
    const auto body = start + heading.size();
    auto end = body;
    bool code = false;
    while (end < markdown.size()) {
      const auto next = markdown.find('\n', end);
      const std::string line = markdown.substr(end, next == std::string::npos ? std::string::npos : next - end);
      if (line.starts_with("```")) code = !code;
      if (!code && (line.starts_with("# ") || line.starts_with("## "))) break;
      if (next == std::string::npos) {
        end = markdown.size();
        break;
      }
      end = next + 1;
    }
    found.emplace_back(title, markdown.substr(body, end - body));
  }
  return found;
}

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
  const auto parts = sections(text.str(), {"Configuration", "Credentials", "Exit status", "Environment"});
  if (parts.size() != 4) {
    std::fprintf(stderr, "%s lacks one of the sections Configuration, Credentials, Exit status, Environment\n",
                 argv[1]);
    return 1;
  }
  const std::filesystem::path out(argv[2]);
  using orvane::cli::completion_script;
  const bool ok = write(out / "orvane-cli.1", orvane::cli::manual_page(parts)) &&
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
