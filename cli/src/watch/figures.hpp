#pragma once
// The texts of the live view's figures: one form for each kind of number, shared by the
// frame, the change highlights (which compare these texts) and the hotkeys' words.

#include <chrono>
#include <optional>
#include <string>

namespace orvane::watch {

// A price with the decimals of the instrument's price increment; without one, in its
// shortest form with at least two decimals ("189.25", "189.30", "0.0012").
std::string price_text(double price, std::optional<double> increment);
// A quantity or a size in its shortest form: "100", "-50", "0.5".
std::string quantity_text(double quantity);
// Money with two decimals: "101234.56"; `sign` puts "+" before a positive amount (P&L).
// An amount that rounds to zero is "0.00".
std::string money_text(double amount, bool sign = false);
// How old something is, in whole units: "0s" to "59s", "1m" to "59m", then "1h" and up. A
// time in the future (another clock's skew) is "0s".
std::string age_text(std::chrono::milliseconds age);

// `value` (not negative) rounded down to a whole multiple of `increment` (1 when it is not
// positive), allowing for the rounding of decimal fractions: 50 by 1 is 50, 0.3 by 0.1 is 0.3.
double floor_to_increment(double value, double increment);

}  // namespace orvane::watch
