#pragma once
// Building frames and looking at decoded messages in the push decoding tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/push_message.hpp"

namespace orvane::testing {

// A fixed "now": 2024-03-01T14:30:05Z.
inline constexpr std::int64_t kNowMs = 1709303405000;

inline dxtrade::DecodedFrame decode(std::string_view frame) { return dxtrade::decode_frame(frame, {.now_ms = kNowMs}); }

// {"type":...,"accountId":...,"body":...} with the given JSON texts; empty texts leave the key out.
inline std::string envelope(std::string_view type, std::string_view body = {}, std::string_view account = {}) {
  std::string out = R"({"type":")" + std::string(type) + '"';
  if (!account.empty()) out += R"(,"accountId":)" + std::string(account);
  if (!body.empty()) out += R"(,"body":)" + std::string(body);
  return out + "}";
}

// The one message a single envelope decodes to.
inline dxtrade::PushMessage decode_one(std::string_view type, std::string_view body, std::string_view account = {}) {
  dxtrade::DecodedFrame frame = decode(envelope(type, body, account));
  if (frame.messages.size() != 1) {
    ADD_FAILURE() << "expected one message, got " << frame.messages.size();
    return dxtrade::push::Unhandled{"<none>", {}};
  }
  return std::move(frame.messages[0]);
}

// A short description of a message: "Unhandled X {body}" or the variant's name.
inline std::string describe(const dxtrade::PushMessage& message) {
  static constexpr const char* kNames[] = {"Accounts",
                                           "AccountSwitched",
                                           "AccountMetrics",
                                           "Orders",
                                           "Positions",
                                           "Instruments",
                                           "Quotes",
                                           "Trades",
                                           "Summaries",
                                           "ShortLocateDestinations",
                                           "ShortLocateUpdate",
                                           "ShortLocateOrders",
                                           "DefaultRoutes",
                                           "UserSettings",
                                           "Ladder",
                                           "TimeAndSales",
                                           "OrderRejections",
                                           "Unhandled"};
  if (const auto* u = std::get_if<dxtrade::push::Unhandled>(&message)) {
    return "Unhandled " + u->type + " " + u->body.compact();
  }
  return kNames[message.index()];
}

inline std::vector<std::string> describe(const dxtrade::DecodedFrame& frame) {
  std::vector<std::string> out;
  for (const auto& m : frame.messages) out.push_back(describe(m));
  return out;
}

// The payload of a message that must be of variant M.
template <class M>
M take(dxtrade::PushMessage message) {
  if (auto* m = std::get_if<M>(&message)) return std::move(*m);
  ADD_FAILURE() << "unexpected message " << describe(message);
  return M{};
}

}  // namespace orvane::testing
