#pragma once
// Query strings of the requests the simulated platform receives.

#include <map>
#include <string>
#include <string_view>

namespace orvane::sandbox {

// %XX sequences and '+' of a query component, decoded; a stray '%' stays as it is.
std::string percent_decode(std::string_view text);

// Decoded query parameters of a request target; a repeated name keeps every value in order.
std::multimap<std::string, std::string> query_of(std::string_view target);

}  // namespace orvane::sandbox
