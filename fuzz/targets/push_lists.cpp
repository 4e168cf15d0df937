// Book messages read element by element against the same messages read whole.
//
// The input is one or more frames separated by 0x1E. Each is decoded with every list body
// read in parts and again with every message read whole; both must yield the same tracking
// id and the same events. The diagnostic lines stay off: with them on, every message is read
// whole.

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "broker_state.hpp"
#include "dxtrade/push_message.hpp"
#include "support/fuzz_support.hpp"

namespace {

using orvane::StateEvent;
namespace dx = orvane::dxtrade;

struct Decoded {
  std::optional<std::string> tracking_id;
  std::vector<StateEvent> events;
  bool operator==(const Decoded&) const = default;
};

Decoded decode(std::string_view frame, std::size_t in_parts_from) {
  // The frame lives alone in a heap block, so a read beyond its end is reported.
  auto block = std::make_unique<char[]>(frame.size() + 1);
  if (!frame.empty()) std::memcpy(block.get(), frame.data(), frame.size());
  dx::DecodedFrame decoded = dx::decode_frame(std::string_view(block.get(), frame.size()),
                                              {.now_ms = 1717171717000, .read_lists_in_parts_from = in_parts_from});
  Decoded out{std::move(decoded.tracking_id), {}};
  for (dx::PushMessage& message : decoded.messages) {
    dx::expand(std::move(message), [&](StateEvent&& e) { out.events.push_back(std::move(e)); });
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::string_view frame : orvane::fuzz::split(orvane::fuzz::as_text(data, size), '\x1e')) {
    fuzz_check(decode(frame, 0) == decode(frame, std::numeric_limits<std::size_t>::max()));
  }
  return 0;
}
