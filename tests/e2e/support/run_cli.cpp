// The parts of the process runner every platform shares. The operating system calls
// (spawning, the closed port, the temporary directory) are in run_cli_posix.cpp; a
// run_cli_windows.cpp beside it would provide the same functions for Windows, and
// tests/CMakeLists.txt keeps the other platform's file out of the build.
#include "run_cli.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace orvane::testing {

std::string demo_status_text(const std::string& account, int positions, int orders) {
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

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  std::string file = (std::filesystem::path(path_) / name).string();
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

}  // namespace orvane::testing
