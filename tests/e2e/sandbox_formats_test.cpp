// The views in each format, and the commands that never connect, through the real binary:
// against the simulated platform (demo scenario, account DX-PAPER-1001) and against nothing
// at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e/support/sandbox_session.hpp"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;

// Pins the program's output as a script would read it: JSON fields, CSV tables, exit statuses and
// what goes to which stream. The fixture sends each view through document, which checks the run
// and returns standard output, and json_document parses that text. EmptyResults empties the
// inherited scenario before its first run, so the views have nothing to list. The plain TEST
// suites skip the fixture and call run_cli directly, using a closed port, a temporary directory or
// just bad arguments, while SetupCommands reads the keyring back after each command.
class SandboxFormats : public SandboxSession {
 protected:
  // Runs a view; standard output must be the document alone.
  std::string document(const std::vector<std::string>& args) {
    CliRun r = run(args);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value; after a failed run the caller still gets whatever was printed.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, StartsWith("Connecting to "));
    return r.out;
  }
  json json_document(const std::vector<std::string>& args) {
    const std::string text = document(args);
    // Checking first puts the raw text in the failure message; the parse below has exceptions off,
    // so bad text gives a discarded value instead of a throw.
    EXPECT_TRUE(json::accept(text)) << text;
    return json::parse(text, nullptr, false);
  }
};

// One run of each format through the binary; the views' formats of the demo account and of an
// empty one are tested in-process (tests/cli: formats, account views, lookup, locate), against
// the state this platform's connect leaves.
TEST_F(SandboxFormats, PositionsInEveryFormat) {
  // MSFT's symbol comes from the instrument list.
  CliRun table = run({"positions"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "Symbol          Qty         Cost   Cost Basis\n"
            "----------------------------------------------\n"
            "AAPL          150.0     27412.50       182.75\n"
            "MSFT           40.0     16620.00       415.50\n"
            "TSLA          -25.0     -4471.25       178.85\n");
  EXPECT_THAT(table.err, StartsWith("Connecting to " + platform->base_url() + " (Dxtrade)...\n"));

  const json positions = json_document({"positions", "--output", "json"});
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions[1]["symbol"], "MSFT");  // from the instrument list, as in the table
  EXPECT_EQ(positions[0]["quantity"], 150.0);
  EXPECT_EQ(positions[2]["quantity"], -25.0);
  EXPECT_TRUE(positions[0]["takeProfit"].is_null());

  EXPECT_EQ(document({"positions", "-o", "csv"}),
            "uid,accountId,symbol,positionKey.instrumentId,positionKey.positionCode,quantity,cost,costBasis,openCost,"
            "marginRate,time,modifiedTime,userLogin,takeProfit,stopLoss\n"
            "pos-1,DX-PAPER-1001,AAPL,10001,PC-AAPL-1,150.0,27412.5,182.75,27412.5,0.25,1717075800000,1717162200000,"
            "demo,,\n"
            "pos-2,DX-PAPER-1001,MSFT,10002,PC-MSFT-1,40.0,16620.0,415.5,16620.0,0.25,1716989400000,1717162200000,"
            "demo,,\n"
            "pos-3,DX-PAPER-1001,TSLA,10003,PC-TSLA-1,-25.0,-4471.25,178.85,-4471.25,0.5,1717075800000,1717162200000,"
            "demo,,\n");
}

// The argument mistakes found before connecting: the configuration names a platform where
// nothing listens, so any attempt to connect would show in the texts.
TEST(EarlyChecks, MistakesAreReportedBeforeConnecting) {
  TempDir home;
  const std::string config =
      home.write("config.toml", "[broker]\nbase_url = \"http://127.0.0.1:" + std::to_string(closed_port()) + "\"\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case trips one check. 2024 is a leap year, so February has 29 days and the 30th is
  // invalid. In the second case both dates are valid and only their order is wrong, by one day.
  // Zero is the boundary of the quantity rule, and -5 must be read as a value although it starts
  // with a dash.
  const Case cases[] = {
      {{"order-history", "--from", "2024-02-30"}, "Invalid date '2024-02-30': "},
      {{"order-history", "--from", "2024-03-02", "--to", "2024-03-01"},
       "Invalid date range: --from 2024-03-02 is later than --to 2024-03-01\n"},
      {{"locate", "request", "GME", "0"}, "Quantity must be a positive number.\n"},
      {{"locate", "request", "GME", "-5"}, "Quantity must be a positive number.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-c", config};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliRun r = run_cli(args);
    // Status 1 marks a value refused by the command; mistakes in the grammar itself exit with 2,
    // as in the Suggestions test.
    EXPECT_EQ(r.status, 1) << c.err;
    // Only the start is compared, since the invalid date text goes on after its colon.
    EXPECT_THAT(r.err, StartsWith(c.err));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Connecting")));
    EXPECT_EQ(r.out, "");
  }
}

TEST(Suggestions, UnknownWordsNameTheNearestOne) {
  CliRun command = run_cli({"stauts"});
  EXPECT_EQ(command.status, 2);
  EXPECT_EQ(command.err,
            "unrecognized subcommand 'stauts'\ndid you mean 'status'?\nRun with --help for more information.\n");
  // The same swap of neighbouring letters as in the subcommand, now in an option name.
  CliRun option = run_cli({"positions", "--ouptut", "json"});
  EXPECT_EQ(option.status, 2);
  EXPECT_THAT(option.err, HasSubstr("\ndid you mean '--output'?\n"));
  // A value outside the allowed formats is also a grammar mistake: status 2, and nothing on
  // standard output.
  CliRun format = run_cli({"orders", "-o", "xml"});
  EXPECT_EQ(format.status, 2);
  EXPECT_EQ(format.out, "");
}

// The tests read keyring() after each command, so they check what was really stored and not just
// the message printed.
class SetupCommands : public test_support::KeyringTest {};

TEST_F(SetupCommands, LoginAndLogoutRoundTrip) {
  CliRun login =
      run_cli({"login", "-u", "alice@example.com", "--password-stdin"}, CliEnv{.stdin_text = "s3cret, with spaces\n"});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "Stored the user name and password in the Secret Service (service \"orvane\").\n");
  EXPECT_EQ(keyring().lookup("username"), "alice@example.com");
  // Only the line end is dropped; the comma and the spaces inside the password survive.
  EXPECT_EQ(keyring().lookup("password"), "s3cret, with spaces");

  // Asked for on standard input when not given: the user name, then the password.
  CliRun again = run_cli({"login"}, CliEnv{.stdin_text = "bob\nother\n"});
  ASSERT_EQ(again.status, 0) << again.err;
  // A second login replaces the first pair, so alice's entry no longer answers the lookup.
  EXPECT_EQ(keyring().lookup("username"), "bob");
  EXPECT_EQ(keyring().lookup("password"), "other");

  CliRun logout = run_cli({"logout"});
  ASSERT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out, "Removed the user name and password from the Secret Service (service \"orvane\").\n");
  // nullopt means there is no entry, which differs from an entry holding an empty string.
  EXPECT_EQ(keyring().lookup("username"), std::nullopt);
  EXPECT_EQ(keyring().lookup("password"), std::nullopt);
  // Logging out twice is allowed; the second run says there was nothing to remove.
  EXPECT_EQ(run_cli({"logout"}).out,
            "No user name or password was stored in the Secret Service (service \"orvane\").\n");
}

TEST_F(SetupCommands, BadInputStoresNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {{"login"}, "\nsecret\n", "The user name is empty; nothing was stored.\n"},
      {{"login"}, "carol\n\n", "The password is empty; nothing was stored.\n"},
      {{"login", "-u", "carol", "--password-stdin"}, "", "No password on standard input; nothing was stored.\n"},
      {{"login", "--password-stdin"}, "secret\n", "--password-stdin needs the user name in --username.\n"},
  };
  for (const Case& c : cases) {
    CliRun r = run_cli(c.args, CliEnv{.stdin_text = c.input});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(keyring().lookup("username"), std::nullopt) << c.err;
    EXPECT_EQ(keyring().lookup("password"), std::nullopt) << c.err;
  }
  // A store that is not running: the failure with the hint, and nothing stored.
  TempDir dir;
  CliRun unreachable =
      run_cli({"login", "-u", "dave", "--password-stdin"},
              CliEnv{.changes = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path() + "/no-such-bus"}},
                     .stdin_text = "pw\n"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_THAT(unreachable.err,
              StartsWith("Failed to store the user name and password: Couldn't access platform secure storage: "));
  EXPECT_THAT(unreachable.err, HasSubstr("No credential store service is running"));
  EXPECT_THAT(unreachable.err, ::testing::EndsWith("\nNothing was stored.\n"));
  EXPECT_EQ(keyring().lookup("password"), std::nullopt);
}

TEST(ConfigCommands, InitWritesAPrivateStartingFileOnceAndPathNamesIt) {
  TempDir appdata;
  const CliEnv env{.changes = {{"APPDATA", appdata.path()}}};
  const std::string path = appdata.path() + "/orvane/config.toml";
  // The path is printed before the file exists, so the command doesn't depend on init.
  CliRun where = run_cli({"config", "path"}, env);
  EXPECT_EQ(where.status, 0);
  EXPECT_EQ(where.out, path + "\n");

  const std::string base_url = "http://127.0.0.1:" + std::to_string(closed_port());
  CliRun init = run_cli({"config", "init", "--broker", "ibkr", "--base-url", base_url}, env);
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out, "Wrote " + path + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream file(path);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("broker_type = \"ibkr\"\n"));
  EXPECT_THAT(text, HasSubstr("base_url = \"" + base_url + "\"\n"));

  // The file it wrote is one the program reads: the run gets as far as connecting.
  CliRun status = run_cli({"-b", "dxtrade", "status"}, env);
  EXPECT_THAT(status.err, ::testing::Not(HasSubstr("Error loading config")));

  // Init refuses to overwrite, so settings edited by hand survive a second run.
  CliRun again = run_cli({"config", "init"}, env);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, path + " already exists; it was left as it is.\n");
}

// A name that exists only as a link to nowhere is something that exists too: init neither
// follows it nor replaces it.
TEST(ConfigCommands, InitLeavesALinkToNowhereAlone) {
  TempDir appdata;
  const std::string path = appdata.path() + "/orvane/config.toml";
  const std::string nowhere = appdata.path() + "/elsewhere/config.toml";
  std::filesystem::create_directories(appdata.path() + "/orvane");
  std::filesystem::create_symlink(nowhere, path);
  CliRun init = run_cli({"config", "init"}, CliEnv{.changes = {{"APPDATA", appdata.path()}}});
  EXPECT_EQ(init.status, 1);
  EXPECT_EQ(init.out, "");
  EXPECT_EQ(init.err, path + " already exists; it was left as it is.\n");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(std::filesystem::read_symlink(path), nowhere);
  EXPECT_FALSE(std::filesystem::exists(appdata.path() + "/elsewhere"));
}

}  // namespace
}  // namespace orvane::testing
