// Push frames, whole: decode_frame, expand, BrokerState::apply.
//
// The input is one or more frames separated by 0x1E; they are applied in order to one
// session state, so the state rules see sequences (accounts, then a switch, then orders
// of another account, ...). Each frame is decoded from a buffer of exactly its size, so a
// read past its end is reported.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "broker_state.hpp"
#include "dxtrade/push_message.hpp"
#include "support/fuzz_support.hpp"

namespace {

using orvane::StateEvent;
namespace dx = orvane::dxtrade;

constexpr std::int64_t kNowMs = 1717171717000;

struct Decoded {
  std::optional<std::string> tracking_id;
  std::vector<StateEvent> events;
};

Decoded decode(std::string_view frame) {
  // The frame lives alone in a heap block, so a read beyond its end is reported.
  auto block = std::make_unique<char[]>(frame.size());
  if (!frame.empty()) std::memcpy(block.get(), frame.data(), frame.size());
  dx::DecodedFrame decoded = dx::decode_frame(std::string_view(block.get(), frame.size()), {.now_ms = kNowMs});
  if (decoded.tracking_id) fuzz_check(decoded.tracking_id->size() == 36);
  Decoded out{std::move(decoded.tracking_id), {}};
  for (dx::PushMessage& message : decoded.messages) {
    dx::expand(std::move(message), [&](StateEvent&& e) { out.events.push_back(std::move(e)); });
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvane::fuzz::enable_debug_lines();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvane::BrokerState state;
  for (std::string_view frame : orvane::fuzz::split(orvane::fuzz::as_text(data, size), '\x1e')) {
    Decoded decoded = decode(frame);
    for (StateEvent& event : decoded.events) state.apply(std::move(event));
  }
  (void)state.current_account_id();
  (void)state.user_has_stock_route();
  return 0;
}
