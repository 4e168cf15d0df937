#include "watch/figures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "numbers.hpp"

namespace orvane::watch {

std::string price_text(double price, std::optional<double> increment) {
  if (increment && *increment > 0) return fmt::format("{:.{}f}", price, increment_decimals(*increment));
  std::string text = shortest_decimal(price);
  const auto point = text.find('.');
  if (point == std::string::npos) return text + ".00";
  if (text.size() - point == 2) text += '0';
  return text;
}

std::string quantity_text(double quantity) { return shortest_decimal(quantity == 0 ? 0.0 : quantity); }

std::string money_text(double amount, bool sign) {
  if (std::abs(amount) < 0.005) return "0.00";
  return sign ? fmt::format("{:+.2f}", amount) : fmt::format("{:.2f}", amount);
}

std::string age_text(std::chrono::milliseconds age) {
  const long long seconds = std::max<long long>(0, age.count() / 1000);
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m", seconds / 60);
  return fmt::format("{}h", seconds / 3600);
}

double floor_to_increment(double value, double increment) {
  if (!(increment > 0)) increment = 1;
  const double steps = std::floor(value / increment + 1e-9);
  // Written back through the increment's decimals, so 3 steps of 0.1 are 0.3 and not
  // 0.30000000000000004.
  const double scale = std::pow(10.0, increment_decimals(increment));
  return std::round(steps * increment * scale) / scale;
}

}  // namespace orvane::watch
