// The account views and locate lists of the real binary against the simulated platform
// (demo scenario, account DX-PAPER-1001). Every run connects with the shipped waits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/support/sandbox_session.hpp"

namespace orvane::testing {
namespace {

using ::testing::StartsWith;

class SandboxViews : public SandboxSession {
 protected:
  void expect_run(const std::vector<std::string>& args, const std::string& out) {
    CliRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
    EXPECT_THAT(r.err, StartsWith("Connecting to " + platform->base_url() + " (Dxtrade)...\n"));
  }
};

TEST_F(SandboxViews, StatusAndPositions) {
  expect_run({"status"}, demo_status_text("DX-PAPER-1001 (PAPER1001)"));
  // MSFT's symbol comes from the instrument list.
  expect_run({"positions"},
             "Symbol          Qty         Cost   Cost Basis\n"
             "----------------------------------------------\n"
             "AAPL          150.0     27412.50       182.75\n"
             "MSFT           40.0     16620.00       415.50\n"
             "TSLA          -25.0     -4471.25       178.85\n");
}

TEST_F(SandboxViews, OrdersAndAccounts) {
  expect_run({"orders"},
             "Symbol       Side     Type      Qty      Price     Status ID\n"
             "-----------------------------------------------------------------\n"
             "AAPL          BUY    LIMIT     50.0     176.50    WORKING 5550001\n"
             "MSFT         SELL STOP_LIMIT     40.0     405.00    WORKING 5550002\n");
  expect_run({"accounts"},
             "=== Accounts ===\n"
             "  DX-PAPER-1001 (PAPER1001) - Paper STOCK, ETF *\n"
             "  DX-PAPER-2002 (PAPER2002) - Paper STOCK\n"
             "  DX-LIVE-3003 (LIVE3003) - Live STOCK, ETF\n");
}

TEST_F(SandboxViews, LocateDestinationsAndList) {
  expect_run({"locate", "destinations"}, "=== Short Locate Destinations ===\n  LOCA\n  LOCB\n");
  expect_run({"locate", "list"},
             "ID           Symbol     ReqQty     Status     AvailQty   Rate/Share  TotalCost\n"
             "----------------------------------------------------------------------------\n"
             "880001       GME           500     Quoted          500       0.0350      17.50\n"
             "880002       TSLA          100   Accepted          100       0.0200       2.00\n");
}

}  // namespace
}  // namespace orvane::testing
