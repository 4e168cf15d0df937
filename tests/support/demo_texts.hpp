#pragma once
// Texts of the demo scenario (sandbox/scenarios/demo.json) that tests of several areas expect.

#include <string>

namespace orvane::testing {

// What `status` prints for the demo scenario's account: both simulated brokers serve it with
// the same balances, three positions and two orders. `account` is the text after "Account:";
// the counts change when a test keeps positions or orders from arriving.
inline std::string demo_status_text(const std::string& account, int positions = 3, int orders = 2) {
  return "=== Account Status ===\n"
         "Account:  " +
         account +
         "\n"
         "Type:     Paper\n"
         "Currency: USD\n"
         "\n"
         "--- Metrics ---\n"
         "Equity:             102480.15\n"
         "Cash Balance:        61890.00\n"
         "Available Funds:     87250.40\n"
         "Open P&L:             1312.75\n"
         "Initial Margin:      15229.75\n"
         "\n"
         "Positions: " +
         std::to_string(positions) + "\nOrders:    " + std::to_string(orders) + "\n";
}

}  // namespace orvane::testing
