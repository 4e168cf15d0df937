// The completion scripts of `orvane-cli completions SHELL`, completing in the shells
// themselves: bash and zsh interactive on a pseudo-terminal, with the TAB key; fish through
// its own `complete -C`. A wrapper records what the shell offered; the script itself runs
// as the shell runs it. (No PowerShell is packaged for Debian: its script is not run here.)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/support/run_cli.hpp"
#include "e2e/support/terminal_session.hpp"
#include "support/os.hpp"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Words = std::vector<std::string>;

struct Case {
  std::string line;  // what is typed before TAB
  Words offered;     // what the shell offers, in any order
};

const Case kCases[] = {
    {"orvane-cli ",
     {"accounts", "agent", "completions", "config", "events", "journal", "locate", "login", "logout", "lookup", "order",
      "order-history", "orders", "position", "positions", "probe-history", "quote", "status", "watch"}},
    {"orvane-cli loc", {"locate"}},
    // After a flag: a flag takes no value, so what follows it is completed as before it.
    {"orvane-cli --no-agent ",
     {"accounts", "agent", "completions", "config", "events", "journal", "locate", "login", "logout", "lookup", "order",
      "order-history", "orders", "position", "positions", "probe-history", "quote", "status", "watch"}},
    {"orvane-cli --no-agent order ", {"buy", "cancel", "sell"}},
    {"orvane-cli order buy AAPL 10 --dry-run --",
     {"--allow-far-price", "--dry-run", "--help", "--limit", "--output", "--stop", "--tif", "--yes"}},
    {"orvane-cli order buy AAPL 10 --yes --tif ", {"day", "fok", "gtc", "ioc"}},
    {"orvane-cli position close --", {"--all", "--dry-run", "--help", "--output", "--yes"}},
    {"orvane-cli agent ", {"list", "start", "status", "stop"}},
    {"orvane-cli locate ", {"accept", "decline", "destinations", "list", "request"}},
    {"orvane-cli locate re", {"request"}},
    {"orvane-cli order ", {"buy", "cancel", "sell"}},
    {"orvane-cli order buy AAPL 1 --tif ", {"day", "fok", "gtc", "ioc"}},
    {"orvane-cli status -o ", {"csv", "json", "table"}},
    // The same option offers what its own command takes.
    {"orvane-cli agent status -o ", {"json", "table"}},
    {"orvane-cli -b ", {"dxtrade", "ibkr"}},
    {"orvane-cli completions ", {"bash", "fish", "powershell", "zsh"}},
    {"orvane-cli order-history --o", {"--output"}},
    // An option's value is not a command, and a symbol is not one either.
    {"orvane-cli -c status config init --broker ", {"dxtrade", "ibkr"}},
    {"orvane-cli -c status lo", {"locate", "login", "logout", "lookup"}},
    {"orvane-cli lookup status --", {"--help", "--output"}},
    // A free value (an account id) has nothing to offer; the configuration's path is a file.
    {"orvane-cli order-history -a ", {}},
    {"orvane-cli -c my-c", {"my-config.toml"}},
};

Words sorted(Words words) {
  words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
  std::sort(words.begin(), words.end());
  return words;
}

Words lines_before_end(const std::string& text) {
  Words words;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line) && line != "END";) words.push_back(line);
  return words;
}

bool have(const std::string& program) {
  return run_program({"sh", "-c", "command -v " + program + " >/dev/null"}).status == 0;
}

class ShellCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(work());
    std::ofstream(work() + "/my-config.toml") << "";
    env.changes = {{"HOME", home.path()},
                   {"ZDOTDIR", home.path()},
                   {"XDG_CONFIG_HOME", home.path() + "/config"},
                   {"XDG_DATA_HOME", home.path() + "/data"},
                   {"TERM", "dumb"},
                   {"PATH", std::filesystem::path(ORVANE_CLI_PATH).parent_path().string() + ":/usr/bin:/bin"}};
  }

  std::string work() const { return home.path() + "/work"; }
  std::string out_file() const { return home.path() + "/offered"; }

  // The script `orvane-cli completions shell` prints, saved under `name`.
  std::string script(const std::string& shell, const std::string& name) {
    CliRun r = run_cli({"completions", shell});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::filesystem::create_directories(home.path() + "/scripts");
    return home.write("scripts/" + name, r.out);
  }

  // Types `setup` (lines ending with one that prints READY42), then each case's line and
  // TAB; the wrapper the setup installed writes what was offered, then END, to out_file().
  void complete_on_terminal(const std::vector<std::string>& argv, const std::string& setup) {
    TerminalSession shell(argv, env);
    shell.type(setup + "cd " + work() + "; echo READY$((6*7))\n");
    ASSERT_TRUE(shell.read_until([&] { return shell.transcript().find("READY42") != std::string::npos; },
                                 std::chrono::seconds(20)))
        << shell.transcript();
    for (const Case& c : kCases) {
      std::ofstream(out_file(), std::ios::trunc) << "";
      shell.type(c.line + "\t");
      const bool finished =
          shell.read_until([&] { return test_support::read_text(out_file()).find("END\n") != std::string::npos; },
                           std::chrono::seconds(20));
      ASSERT_TRUE(finished) << c.line << "\n" << shell.transcript();
      EXPECT_EQ(sorted(lines_before_end(test_support::read_text(out_file()))), sorted(c.offered)) << c.line;
      shell.type("\x15");  // Ctrl-U: the line is cleared for the next case
    }
    // The script never complained on the terminal (the zsh failure was an error line there).
    EXPECT_THAT(shell.transcript(), Not(HasSubstr("_orvane"))) << shell.transcript();
    EXPECT_THAT(shell.transcript(), Not(HasSubstr("not found"))) << shell.transcript();
  }

  TempDir home;
  CliEnv env;
};

// bash runs the completion function registered for orvane-cli; the wrapper registered in its
// place (with the script's own options) calls it and records COMPREPLY.
TEST_F(ShellCompletion, Bash) {
  if (!have("bash")) GTEST_SKIP() << "bash is not installed";
  const std::string file = script("bash", "orvane-cli.bash");
  const std::string capture = "source " + file +
                              "\n"
                              "__fn=$(complete -p orvane-cli | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')\n"
                              "__capture() { \"$__fn\" \"$@\"; local s=$?; printf '%s\\n' \"${COMPREPLY[@]}\" >> " +
                              out_file() + "; echo END >> " + out_file() +
                              "; return $s; }\n"
                              "eval \"$(complete -p orvane-cli | sed 's/ -F [^ ]* / -F __capture /')\"\n";
  complete_on_terminal({"bash", "--norc", "--noprofile", "-i"}, "PS1='$ '\n" + capture);
}

// zsh's compsys: compadd is wrapped to record the words it is given that match what was
// typed, and TAB runs complete-word and then marks the end.
std::string zsh_capture(const std::string& out) {
  return "compadd() {\n"
         "  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"$@\"; return; fi\n"
         "  local -a hits; builtin compadd -O hits \"$@\"\n"
         "  (( $#hits )) && print -rl -- $hits >> " +
         out +
         "\n"
         "  builtin compadd \"$@\"\n"
         "}\n"
         "capture-complete() { zle complete-word; print -r -- END >> " +
         out +
         "; }\n"
         "zle -N capture-complete; bindkey '^I' capture-complete\n";
}

// Installed as the README says: the file _orvane-cli in a folder on $fpath before compinit.
TEST_F(ShellCompletion, ZshFromAFolderOnFpath) {
  if (!have("zsh")) GTEST_SKIP() << "zsh is not installed";
  const std::string file = script("zsh", "_orvane-cli");
  const std::string folder = std::filesystem::path(file).parent_path().string();
  complete_on_terminal({"zsh", "-f", "-i"}, "PS1='$ '; bindkey -e; setopt no_beep\nfpath=(" + folder +
                                                " $fpath); autoload -Uz compinit; compinit -u -D\n" +
                                                zsh_capture(out_file()));
}

// Or sourced after compinit.
TEST_F(ShellCompletion, ZshSourced) {
  if (!have("zsh")) GTEST_SKIP() << "zsh is not installed";
  const std::string file = script("zsh", "orvane-cli.zsh");
  complete_on_terminal({"zsh", "-f", "-i"},
                       "PS1='$ '; bindkey -e; setopt no_beep\n"
                       "autoload -Uz compinit; compinit -u -D\nsource " +
                           file + "\n" + zsh_capture(out_file()));
}

// fish answers `complete -C LINE` with one "word<TAB>description" line per offer.
TEST_F(ShellCompletion, Fish) {
  if (!have("fish")) GTEST_SKIP() << "fish is not installed";
  const std::string file = script("fish", "orvane-cli.fish");
  for (const Case& c : kCases) {
    CliRun r = run_program(
        {"fish", "--no-config", "-c", "cd " + work() + "; source " + file + "; complete -C '" + c.line + "'"}, env);
    EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.line;
    Words offered;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) offered.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(sorted(offered), sorted(c.offered)) << c.line;
  }
}

TEST(Completions, EveryShellHasAScript) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    CliRun r = run_cli({"completions", shell});
    EXPECT_EQ(r.status, 0) << shell;
    EXPECT_EQ(r.err, "") << shell;
    EXPECT_THAT(r.out, HasSubstr("destinations")) << shell;
  }
}

}  // namespace
}  // namespace orvane::testing
