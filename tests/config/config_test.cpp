#include "config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "config/support/files.hpp"

namespace orvane {
namespace {

using config_test::parse_ok;
using config_test::read_file;
using config_test::ScopedEnv;
using config_test::TempDir;
using config_test::write_file;

TEST(ConfigParse, MinimalFileGetsEveryDefault) {
  Config config = parse_ok("[broker]\nbase_url = \"https://demo.example\"\n");

  EXPECT_EQ(config.broker.broker_type, BrokerKind::Dxtrade);
  EXPECT_EQ(config.broker.base_url, "https://demo.example");
  EXPECT_EQ(config.broker.gateway_address, std::nullopt);
  EXPECT_EQ(config.broker.client_id, std::nullopt);
  EXPECT_EQ(config.account.id, std::nullopt);
  EXPECT_FALSE(config.account.allow_live);
  EXPECT_EQ(config.tui.refresh_ms, 100u);
  EXPECT_EQ(config.tui.debug_log, std::nullopt);
  EXPECT_EQ(config.theme, std::nullopt);
  EXPECT_FALSE(config.agent.enabled);
  EXPECT_EQ(config.agent.idle_timeout, std::chrono::minutes(15));
  const std::vector<HotkeyBinding> expected_hotkeys = {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(config.hotkeys, expected_hotkeys);
}

TEST(ConfigParse, ReadsEveryKeyAndIgnoresUnknownOnesAtEveryLevel) {
  Config config = parse_ok(R"(
theme = "dark"
unknown_top = 1

[broker]
broker_type = "ibkr"
base_url = "https://live.example"
gateway_address = "10.0.0.5:4001"
client_id = -7
username = "me"
password = "secret"
colour = "blue"

[broker.nested_unknown]
x = 1

[account]
id = "007"
allow_live = true
extra = [1, 2]

[tui]
refresh_ms = 0
debug_log = "/tmp/tui.log"
font = { size = 12 }

[[hotkeys]]
key = "Ctrl+B"
action = "market_buy"
quantity = 3
price_offset = -0.25
repeat = true

[[hotkeys]]
key = "Ctrl+S"
action = "market_sell"

[whole_unknown_table]
anything = "goes"
)");

  EXPECT_EQ(config.theme, "dark");
  EXPECT_EQ(config.broker.broker_type, BrokerKind::Ibkr);
  EXPECT_EQ(config.broker.base_url, "https://live.example");
  EXPECT_EQ(config.broker.gateway_address, "10.0.0.5:4001");
  EXPECT_EQ(config.broker.client_id, -7);
  EXPECT_EQ(config.broker.username, "me");
  EXPECT_EQ(config.broker.password, "secret");
  EXPECT_EQ(config.account.id, "007");
  EXPECT_TRUE(config.account.allow_live);
  EXPECT_EQ(config.tui.refresh_ms, 0u);
  EXPECT_EQ(config.tui.debug_log, "/tmp/tui.log");
  const std::vector<HotkeyBinding> expected_hotkeys = {
      {"Ctrl+B", "market_buy", 3.0, -0.25},
      {"Ctrl+S", "market_sell", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(config.hotkeys, expected_hotkeys);
}

TEST(ConfigParse, HotkeyListVariants) {
  EXPECT_TRUE(parse_ok("hotkeys = []\n[broker]\nbase_url = \"u\"\n").hotkeys.empty());
  EXPECT_EQ(
      parse_ok("hotkeys = [{ key = \"A\", action = \"b\", quantity = 1.5 }]\n[broker]\nbase_url = \"u\"\n").hotkeys,
      (std::vector<HotkeyBinding>{{"A", "b", 1.5, std::nullopt}}));
}

TEST(ConfigParse, IntegerLimits) {
  EXPECT_EQ(parse_ok("[broker]\nbase_url = \"u\"\nclient_id = 2147483647\n").broker.client_id, 2147483647);
  EXPECT_EQ(parse_ok("[broker]\nbase_url = \"u\"\nclient_id = -2147483648\n").broker.client_id,
            std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(parse_ok("[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = 9223372036854775807\n").tui.refresh_ms,
            9223372036854775807u);
}

struct ParseErrorCase {
  const char* name;
  const char* text;
  const char* error;
};

class ConfigParseError : public ::testing::TestWithParam<ParseErrorCase> {};

TEST_P(ConfigParseError, NamesTheKeyOrPosition) {
  auto parsed = parse_config_text(GetParam().text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigParseError,
    ::testing::Values(
        ParseErrorCase{"SyntaxError", "[broker]\nbase_url = \"u\"\nclient_id = = 3\n",
                       "Error while parsing value: could not determine value type (line 3, column 13)"},
        ParseErrorCase{"UnterminatedTable", "[broker\nbase_url = \"u\"\n",
                       "Error while parsing table header: expected ']', saw '\\n' (line 1, column 8)"},
        ParseErrorCase{"DuplicateKey", "[broker]\nbase_url = \"u\"\nbase_url = \"v\"\n",
                       "Error while parsing key-value pair: cannot redefine existing string 'base_url' "
                       "(line 3, column 12)"},
        // A letter that is not whitespace where only whitespace or a comment may follow.
        ParseErrorCase{"NonAsciiLetterAfterValue", "[broker]\nbase_url = \"u\" \u021A\n",
                       "Error while parsing key-value pair: expected a comment or whitespace, saw '\u021A' "
                       "(line 2, column 16)"},
        ParseErrorCase{"EmptyFile", "", "missing table [broker]"},
        ParseErrorCase{"BrokerNotATable", "broker = \"dxtrade\"\n",
                       "broker: expected a table, found a string (line 1, column 10)"},
        ParseErrorCase{"MissingBaseUrlEvenForIbkr", "[broker]\nbroker_type = \"ibkr\"\n",
                       "missing key broker.base_url (line 1, column 1)"},
        ParseErrorCase{
            "BrokerTypeInCapitals", "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"u\"\n",
            R"(broker.broker_type: unknown broker type "IBKR", expected "dxtrade" or "ibkr" (line 2, column 15))"},
        ParseErrorCase{"BrokerTypeNotAString", "[broker]\nbroker_type = 1\nbase_url = \"u\"\n",
                       "broker.broker_type: expected a string, found an integer (line 2, column 15)"},
        ParseErrorCase{"BaseUrlNotAString", "[broker]\nbase_url = true\n",
                       "broker.base_url: expected a string, found a boolean (line 2, column 12)"},
        ParseErrorCase{"ClientIdBeyondInt32", "[broker]\nbase_url = \"u\"\nclient_id = 2147483648\n",
                       "broker.client_id: 2147483648 does not fit in a 32-bit signed integer (line 3, column 13)"},
        ParseErrorCase{"ClientIdAsText", "[broker]\nbase_url = \"u\"\nclient_id = \"2001\"\n",
                       "broker.client_id: expected an integer, found a string (line 3, column 13)"},
        ParseErrorCase{"PasswordNotAString", "[broker]\nbase_url = \"u\"\npassword = 1234\n",
                       "broker.password: expected a string, found an integer (line 3, column 12)"},
        ParseErrorCase{"AccountIdBareNumber", "[broker]\nbase_url = \"u\"\n[account]\nid = 1234567\n",
                       "account.id: expected a string, found an integer; write the account id in quotes "
                       "(line 4, column 6)"},
        ParseErrorCase{"AllowLiveAsText", "[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n",
                       "account.allow_live: expected a boolean, found a string (line 4, column 14)"},
        ParseErrorCase{"RefreshNegative", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -5\n",
                       "tui.refresh_ms: -5 is negative, expected a non-negative integer (line 4, column 14)"},
        ParseErrorCase{"RefreshFloat", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = 1.5\n",
                       "tui.refresh_ms: expected an integer, found a float (line 4, column 14)"},
        ParseErrorCase{"HotkeysNotAnArray", "hotkeys = \"none\"\n[broker]\nbase_url = \"u\"\n",
                       "hotkeys: expected an array of tables, found a string (line 1, column 11)"},
        ParseErrorCase{"HotkeyNotATable", "hotkeys = [1]\n[broker]\nbase_url = \"u\"\n",
                       "hotkeys[0]: expected a table, found an integer (line 1, column 12)"},
        ParseErrorCase{
            "HotkeyWithoutAction",
            "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"A\"\naction = \"x\"\n[[hotkeys]]\nkey = \"B\"\n",
            "missing key hotkeys[1].action (line 6, column 1)"},
        ParseErrorCase{"HotkeyQuantityAsText",
                       "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"A\"\naction = \"x\"\nquantity = \"1\"\n",
                       "hotkeys[0].quantity: expected a number, found a string (line 6, column 12)"},
        ParseErrorCase{"ThemeNotAString", "theme = 3\n[broker]\nbase_url = \"u\"\n",
                       "theme: expected a string, found an integer (line 1, column 9)"},
        ParseErrorCase{"AgentEnabledAsText", "[broker]\nbase_url = \"u\"\n[agent]\nenabled = \"yes\"\n",
                       "agent.enabled: expected a boolean, found a string (line 4, column 11)"},
        ParseErrorCase{"IdleTimeoutUnknownUnit", "[broker]\nbase_url = \"u\"\n[agent]\nidle_timeout = \"15 min\"\n",
                       "agent.idle_timeout: expected seconds, \"Nm\" or \"Nh\" (for example \"15m\"), at least 1 "
                       "second and at most a year (line 4, column 16)"},
        ParseErrorCase{"IdleTimeoutZero", "[broker]\nbase_url = \"u\"\n[agent]\nidle_timeout = 0\n",
                       "agent.idle_timeout: expected seconds, \"Nm\" or \"Nh\" (for example \"15m\"), at least 1 "
                       "second and at most a year (line 4, column 16)"},
        ParseErrorCase{"IdleTimeoutFloat", "[broker]\nbase_url = \"u\"\n[agent]\nidle_timeout = 1.5\n",
                       "agent.idle_timeout: expected a string or an integer, found a float (line 4, column 16)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unknown keys are ignored, but a near miss of a known key of the same table is pointed out.
TEST(ConfigParse, MisspeltKeysArePointedOut) {
  struct Case {
    const char* text;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"[broker]\nbase_url = \"u\"\nbroker-type = \"ibkr\"\n",
       {"config: unknown key 'broker-type' in [broker]; did you mean 'broker_type'?"}},
      {"[broker]\nbase_url = \"u\"\nBase_URL = \"v\"\nclientid = 3\ncolour = \"blue\"\n",
       {"config: unknown key 'Base_URL' in [broker]; did you mean 'base_url'?",
        "config: unknown key 'clientid' in [broker]; did you mean 'client_id'?"}},
      {"thme = \"dark\"\nwhole_unknown = 1\n[broker]\nbase_url = \"u\"\n[acount]\nid = \"1\"\n",
       {"config: unknown key 'thme' at the top level; did you mean 'theme'?",
        "config: unknown key 'acount' at the top level; did you mean 'account'?"}},
      {"[broker]\nbase_url = \"u\"\n[account]\nids = \"1\"\nab = 2\nallowlive = true\n",
       {"config: unknown key 'ids' in [account]; did you mean 'id'?",
        "config: unknown key 'allowlive' in [account]; did you mean 'allow_live'?"}},
      {"[broker]\nbase_url = \"u\"\n[tui]\nrefresh = 5\nrefresh_sm = 5\n[[hotkeys]]\nkey = \"A\"\naction = \"b\"\n"
       "quantiy = 1\n",
       {"config: unknown key 'refresh_sm' in [tui]; did you mean 'refresh_ms'?",
        "config: unknown key 'quantiy' in [[hotkeys]]; did you mean 'quantity'?"}},
      {"[broker]\nbase_url = \"u\"\n[agnet]\nenabled = true\n",
       {"config: unknown key 'agnet' at the top level; did you mean 'agent'?"}},
      {"[broker]\nbase_url = \"u\"\n[agent]\nenable = true\nidle-timeout = 5\n",
       {"config: unknown key 'enable' in [agent]; did you mean 'enabled'?",
        "config: unknown key 'idle-timeout' in [agent]; did you mean 'idle_timeout'?"}},
      // Nothing near: no warning.
      {"[broker]\nbase_url = \"u\"\ncolour = \"blue\"\n[broker.nested_unknown]\nx = 1\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    auto parsed = parse_config_text(c.text, &warnings);
    EXPECT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(warnings, c.warnings) << c.text;
  }
  // Pointed out also when the file then fails to load for want of the table meant.
  std::vector<std::string> warnings;
  auto parsed = parse_config_text("[brokr]\nbase_url = \"u\"\n", &warnings);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message(), "missing table [broker]");
  EXPECT_EQ(warnings, std::vector<std::string>{"config: unknown key 'brokr' at the top level; did you mean 'broker'?"});
}

TEST(ConfigToml, WritesEverySettingButNeverCredentials) {
  Config config = parse_ok(R"(
theme = "solar"
[broker]
broker_type = "ibkr"
base_url = "https://x.example"
client_id = 12
username = "me"
password = "pw"
[account]
id = "42"
[[hotkeys]]
key = "A"
action = "limit_buy"
quantity = 2
)");
  auto text = config_to_toml(config);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, R"(theme = "solar"

[broker]
broker_type = "ibkr"
base_url = "https://x.example"
client_id = 12

[account]
id = "42"
allow_live = false

[tui]
refresh_ms = 100

[[hotkeys]]
key = "A"
action = "limit_buy"
quantity = 2.0
)");
}

// The idle timeout in every form the file may write it.
TEST(ConfigParse, AgentTable) {
  using std::chrono::seconds;
  const std::pair<const char*, seconds> cases[] = {
      {"idle_timeout = 90", seconds(90)},       {"idle_timeout = \"90\"", seconds(90)},
      {"idle_timeout = \"45s\"", seconds(45)},  {"idle_timeout = \"15m\"", seconds(900)},
      {"idle_timeout = \"2h\"", seconds(7200)}, {"idle_timeout = \"8784h\"", seconds(8784 * 3600)},
  };
  for (const auto& [line, expected] : cases) {
    Config config = parse_ok(std::string("[broker]\nbase_url = \"u\"\n[agent]\nenabled = true\n") + line + "\n");
    EXPECT_TRUE(config.agent.enabled) << line;
    EXPECT_EQ(config.agent.idle_timeout, expected) << line;
  }
  for (const char* text : {"", "m", "-5", "5x", "1.5m", " 5", "8785h", "9999999999", "0s"}) {
    EXPECT_EQ(parse_idle_timeout(text), std::nullopt) << text;
  }
  EXPECT_EQ(idle_timeout_text(seconds(900)), "15m");
  EXPECT_EQ(idle_timeout_text(seconds(7200)), "2h");
  EXPECT_EQ(idle_timeout_text(seconds(90)), "90s");
  // An [agent] table that says nothing new leaves it off.
  EXPECT_FALSE(parse_ok("[broker]\nbase_url = \"u\"\n[agent]\n").agent.enabled);
}

// A rewritten file keeps the agent's settings, and a file without them gets no [agent] table.
TEST(ConfigToml, AgentTableOnlyWhenSet) {
  Config config;
  config.broker.base_url = "u";
  EXPECT_EQ(config_to_toml(config).value().find("[agent]"), std::string::npos);
  config.agent = {true, std::chrono::seconds(90)};
  const std::string text = config_to_toml(config).value();
  EXPECT_NE(text.find("\n[agent]\nenabled = true\nidle_timeout = \"90s\"\n"), std::string::npos) << text;
  EXPECT_EQ(parse_ok(text), config);
}

TEST(ConfigToml, RoundTripsAwkwardValues) {
  Config config;
  config.broker.base_url = "https://x.example/a\"b\\c";
  config.broker.gateway_address = "h\u00e9te:1\ttab\nline\x01\x7f";
  config.account.id = "";
  config.tui.refresh_ms = 9223372036854775807u;
  config.tui.debug_log = "C:\\logs\\tui.log";
  config.theme = "'single' \"double\"";
  config.hotkeys = {{"Shift+\"", "x", 0.1, 1e300},
                    {"B", "y", -0.0, 3.0},
                    {"C", "z", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}};

  auto text = config_to_toml(config);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(parse_ok(*text), config) << *text;

  Config nan_config;
  nan_config.broker.base_url = "u";
  nan_config.hotkeys = {{"N", "n", std::nan(""), std::nullopt}};
  Config nan_back = parse_ok(config_to_toml(nan_config).value());
  ASSERT_EQ(nan_back.hotkeys.size(), 1u);
  EXPECT_TRUE(std::isnan(nan_back.hotkeys[0].quantity.value_or(0)));
}

TEST(ConfigToml, KeepsAnExplicitEmptyHotkeyList) {
  Config config;
  config.broker.base_url = "u";
  config.hotkeys.clear();
  EXPECT_TRUE(parse_ok(config_to_toml(config).value()).hotkeys.empty());
}

TEST(ConfigToml, RefusesARefreshIntervalTomlCannotHold) {
  Config config;
  config.broker.base_url = "u";
  config.tui.refresh_ms = 9223372036854775808u;
  auto text = config_to_toml(config);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "tui.refresh_ms 9223372036854775808 is larger than a TOML integer can hold");
}

TEST(DefaultConfigPath, FollowsAppdata) {
  ScopedEnv appdata("APPDATA", "/home/u/appdata");
  ScopedEnv xdg("XDG_CONFIG_HOME", "/home/u/xdg");
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  EXPECT_EQ(default_config_path().value(), "/home/u/appdata" + sep + "orvane" + sep + "config.toml");
}

TEST(LoadConfig, ReadsTheDefaultLocation) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", dir.path().string());
  std::filesystem::create_directories(dir.path() / "orvane");
  write_file(dir.file("orvane/config.toml"), "[broker]\nbase_url = \"https://default.example\"\n");
  auto config = load_config(std::nullopt);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->broker.base_url, "https://default.example");
}

TEST(LoadConfig, ShippedExampleLoadsWithTheDefaults) {
  auto config = load_config(std::string(ORVANE_SOURCE_DIR) + "/config.example.toml");
  ASSERT_TRUE(config.has_value()) << config.error().display();
  Config expected;
  expected.broker.base_url = "https://trade.example-broker.com";
  expected.hotkeys = default_hotkeys();
  EXPECT_EQ(*config, expected);
}

TEST(LoadConfig, FileErrors) {
  TempDir dir;
  const std::string missing = dir.file("missing.toml");
  EXPECT_EQ(load_config(missing).error().display(),
            "config error: Config file not found: " + missing + ". Copy config.example.toml to " + missing);
  const std::string under_a_file = dir.file("plain/config.toml");
  write_file(dir.file("plain"), "x");
  EXPECT_EQ(load_config(under_a_file).error().display(),
            "config error: Config file not found: " + under_a_file + ". Copy config.example.toml to " + under_a_file);

  const std::string latin1 = dir.file("latin1.toml");
  write_file(latin1, "[broker]\nbase_url = \"caf\xe9\"\n");
  EXPECT_EQ(load_config(latin1).error().display(),
            "config error: Failed to read " + latin1 + ": the file is not valid UTF-8 text");

  const std::string broken = dir.file("broken.toml");
  write_file(broken, "[account]\nid = 5\n[broker]\nbase_url = \"u\"\n");
  EXPECT_EQ(load_config(broken).error().display(),
            "config error: Failed to parse " + broken +
                ": account.id: expected a string, found an integer; write the account id in quotes (line 2, "
                "column 6)");
}

TEST(SaveConfig, CreatesDirectories) {
  TempDir dir;
  const std::string path = dir.file("a/b/config.toml");
  Config config = parse_ok("[broker]\nbase_url = \"https://x.example\"\n");
  auto saved = save_config(config, path);
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  EXPECT_EQ(load_config(path).value(), config);
}

TEST(SaveConfig, ReplacesAnExistingFileLeavingNoTemporaryFiles) {
  TempDir dir;
  const std::string path = dir.file("config.toml");
  write_file(path, "# old\n[broker]\nbase_url = \"old\"\n");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  Config config = parse_ok("[broker]\nbase_url = \"new\"\n");
  auto saved = save_config(config, path);
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  EXPECT_EQ(load_config(path).value().broker.base_url, "new");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"config.toml"});
}

TEST(SaveConfig, EmptyPathMeansTheDefaultLocation) {
  TempDir dir;
  ScopedEnv appdata("APPDATA", dir.path().string());
  Config config = parse_ok("[broker]\nbase_url = \"https://d.example\"\n");
  ASSERT_TRUE(save_config(config, std::string()).has_value());
  EXPECT_EQ(load_config(dir.file("orvane/config.toml")).value(), config);
}

}  // namespace
}  // namespace orvane
