// The starting configuration of config init.

#include "entry/setup.hpp"

#include <gtest/gtest.h>

#include "config.hpp"

namespace orvane::cli {
namespace {

// Whatever the address holds, the file reads back with that address.
TEST(StartingConfiguration, ReadsBackAsWritten) {
  for (const std::string url : {"https://trade.example.com", "https://x.example/a\"b\\c",
                                "https://x.example/\t\x01\x7f", "https://x.example/\u00e9\u6771"}) {
    auto config = parse_config_text(starting_configuration("ibkr", url));
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(config->broker.base_url, url);
    EXPECT_EQ(config->broker.broker_type, BrokerKind::Ibkr);
    EXPECT_FALSE(config->account.allow_live);
  }
  auto placeholder = parse_config_text(starting_configuration("dxtrade", std::nullopt));
  ASSERT_TRUE(placeholder.has_value()) << placeholder.error().message();
  EXPECT_EQ(placeholder->broker.base_url, "https://trade.example-broker.com");
  // A configuration made by config init keeps its session in the agent.
  EXPECT_TRUE(placeholder->agent.enabled);
  EXPECT_EQ(placeholder->agent.idle_timeout, std::chrono::minutes(15));
}

}  // namespace
}  // namespace orvane::cli
