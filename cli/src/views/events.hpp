#pragma once
// Reading the broker's event channel from a handler: emptying it before a request, so
// that only the answers to that request are read after it, and reading until a deadline.

#include <chrono>

#include "broker.hpp"

namespace orvane::cli {

// Discards whatever the channel already holds, without waiting; calls `seen` for each event.
template <class Fn>
void drain_events(EventReceiver& receiver, Fn&& seen) {
  for (;;) {
    auto received = receiver.try_recv();
    if (received.status != RecvStatus::Ok) return;
    seen(*received.value);
  }
}

// Hands every event to `on_event` until `deadline`. Returns what ended the wait: Timeout (also
// when the deadline passes while events are still queued) or Disconnected.
template <class Fn>
RecvStatus receive_until(EventReceiver& receiver, std::chrono::steady_clock::time_point deadline, Fn&& on_event) {
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return RecvStatus::Timeout;
    auto received = receiver.recv_until(deadline);
    if (received.status != RecvStatus::Ok) return received.status;
    on_event(*received.value);
  }
}

}  // namespace orvane::cli
