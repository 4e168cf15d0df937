#include "entry/entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/support/fake_broker.hpp"
#include "cli/support/memory_journal.hpp"

namespace orvane::cli {
namespace {

using ::testing::ElementsAre;
using testing::FakeBroker;
using testing::RecordingOutput;

class Entry : public ::testing::Test {
 protected:
  Entry() {
    config.broker.base_url = "https://demo.example.test/";
    backends.load_config = [this](const std::optional<std::string>& path) -> Result<Config> {
      steps.push_back("load " + path.value_or("<default>"));
      if (config_error) return fail(*config_error);
      return config;
    };
    backends.connect_dxtrade = [this](const Config& c) { return connect("dxtrade", c); };
    backends.connect_ibkr = [this](const Config& c) { return connect("ibkr", c); };
  }

  Result<BrokerConnection> connect(const std::string& which, const Config& c) {
    steps.push_back("connect " + which + " " + c.broker.base_url);
    if (connect_error) return fail(*connect_error);
    return FakeBroker::connect(broker, state);
  }

  int main(std::vector<std::string> args) { return main_with(args, backends, ctx); }

  Config config;
  std::optional<CoreError> config_error;
  std::optional<CoreError> connect_error;
  std::vector<std::string> steps;
  Backends backends;
  std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
  BrokerState state;
  RecordingOutput output;
  HandlerContext ctx{output};
};

TEST_F(Entry, ConnectsAndRunsTheCommand) {
  state.orders.resize(2);
  EXPECT_EQ(main({"-c", "my.toml", "status"}), 0);
  EXPECT_THAT(steps, ElementsAre("load my.toml", "connect dxtrade https://demo.example.test/"));
  EXPECT_EQ(output.err_text, "Connecting to https://demo.example.test/ (Dxtrade)...\n");
  EXPECT_EQ(output.out_text, "=== Account Status ===\n\nPositions: 0\nOrders:    2\n");
  EXPECT_TRUE(broker->calls().empty());  // views make no broker call, and nothing disconnects
}

TEST_F(Entry, BrokerOverride) {
  config.broker.broker_type = BrokerKind::Ibkr;
  EXPECT_EQ(main({"--broker", "dxtrade", "accounts"}), 0);
  EXPECT_THAT(steps, ElementsAre("load <default>", "connect dxtrade https://demo.example.test/"));
  EXPECT_EQ(output.err_text, "Connecting to https://demo.example.test/ (Dxtrade)...\n");

  config.broker.broker_type = BrokerKind::Dxtrade;
  steps.clear();
  output = RecordingOutput{};
  EXPECT_EQ(main({"-b", "ibkr", "locate", "list"}), 0);
  // The configured base_url is shown for IBKR too.
  EXPECT_THAT(steps, ElementsAre("load <default>", "connect ibkr https://demo.example.test/"));
  EXPECT_EQ(output.err_text, "Connecting to https://demo.example.test/ (Ibkr)...\n");
  EXPECT_EQ(output.out_text, "No short locate requests.\n");
}

TEST_F(Entry, UnknownBrokerTypeAfterTheConfigLoads) {
  EXPECT_EQ(main({"--broker", "Dxtrade", "status"}), 1);
  EXPECT_THAT(steps, ElementsAre("load <default>"));
  EXPECT_EQ(output.err_text, "Unknown broker type 'Dxtrade' (expected: dxtrade, ibkr)\n");
  EXPECT_EQ(output.out_text, "");
}

TEST_F(Entry, ConfigErrorComesFirst) {
  config_error = CoreError::config("Config file not found: x.toml. Copy config.example.toml to x.toml");
  EXPECT_EQ(main({"-c", "x.toml", "-b", "nonsense", "status"}), 1);
  EXPECT_THAT(steps, ElementsAre("load x.toml"));
  EXPECT_EQ(output.err_text,
            "Error loading config: config error: Config file not found: x.toml. Copy config.example.toml to x.toml\n");
}

TEST_F(Entry, ConnectFailure) {
  connect_error = CoreError::login("bad credentials");
  EXPECT_EQ(main({"positions"}), 1);
  EXPECT_EQ(
      output.err_text,
      "Connecting to https://demo.example.test/ (Dxtrade)...\nConnection failed: login failed: bad credentials\n");
  EXPECT_EQ(output.out_text, "");
}

// No credentials stored: the error says what to run.
TEST_F(Entry, MissingCredentialsNameTheLoginCommand) {
  connect_error = CoreError::config("Failed to load password from keyring: No matching entry found in secure storage",
                                    ErrorCode::no_credentials());
  EXPECT_EQ(main({"positions"}), 1);
  EXPECT_EQ(output.err_text,
            "Connecting to https://demo.example.test/ (Dxtrade)...\n"
            "Connection failed: config error: Failed to load password from keyring: No matching entry found in secure "
            "storage\nRun 'orvane-cli login' to store them.\n");
}

TEST_F(Entry, UsageErrorsAndHelpEndBeforeTheConfig) {
  EXPECT_EQ(main({"status", "--bogus"}), 2);
  EXPECT_EQ(main({"--help"}), 0);
  EXPECT_EQ(main({}), 2);
  EXPECT_TRUE(steps.empty());
}

TEST_F(Entry, HandlerStatusesPassThrough) {
  EXPECT_EQ(main({"locate", "request", "GME", "0"}), 1);
  EXPECT_THAT(output.err_text, ::testing::EndsWith("Quantity must be a positive number.\n"));
  output = RecordingOutput{};
  testing::MemoryJournal journal;  // an accept is journalled before it is sent
  ctx.journal = &journal;
  EXPECT_EQ(main({"locate", "accept", "L1"}), 0);
  EXPECT_EQ(output.out_text, "Locate L1 accepted.\n");
  EXPECT_THAT(broker->calls(), ElementsAre("accept_short_locate L1"));
}

TEST_F(Entry, UnexpectedExceptionsBecomeInternalErrors) {
  backends.load_config = [](const std::optional<std::string>&) -> Result<Config> {
    throw std::runtime_error("failed to compute midnight ET");
  };
  EXPECT_EQ(main({"status"}), 1);
  EXPECT_EQ(output.err_text, "internal error: failed to compute midnight ET\n");
}

}  // namespace
}  // namespace orvane::cli
