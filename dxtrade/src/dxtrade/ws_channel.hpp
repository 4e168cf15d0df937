#pragma once
// The push channel: opening it and reading the initial burst into a fresh BrokerState
// during connect, and the reader thread that forwards live events afterwards.

#include <string>

#include "broker.hpp"
#include "broker_state.hpp"
#include "dxtrade/http_client.hpp"
#include "dxtrade/ws_socket.hpp"
#include "timings.hpp"

namespace orvane::dxtrade {

struct PushChannel {
  BrokerState state;        // connected, status "Connected", plus whatever the burst brought
  std::string tracking_id;  // empty when none arrived
  PushSocket socket;
};

// Opens the channel for the trimmed base URL with the given Cookie header and reads until
// the accounts frame (phase 1), then a short while longer (phase 2). Each phase ends at its
// deadline: a read waits at most the read timeout or the time left, whichever is shorter.
// A quiet channel, a Close or a read error ends the reading without failing the open.
Result<PushChannel> open_push_channel(const std::string& base_url, const std::string& cookie, const Timings& timings,
                                      const std::string& extra_ca_pem = {});

// The same with the Cookie header the session's jar holds for the push channel's URL when
// the handshake starts.
Result<PushChannel> open_push_channel(const std::string& base_url, const HttpClient& session, const Timings& timings,
                                      const std::string& extra_ca_pem = {});

// Reads one text frame into `state`: decodes it and applies every event of every message
// in order. Returns the frame's tracking id and whether it held an Accounts message.
struct FrameOutcome {
  std::optional<std::string> tracking_id;
  bool had_accounts = false;
};
FrameOutcome apply_frame(BrokerState& state, std::string_view frame);

// Starts the reader thread, which owns the socket from now on. The thread ends by itself
// when the platform closes the channel, a read fails or the receiver is dropped.
Result<EventStream> start_push_reader(PushSocket socket, const Timings& timings);

}  // namespace orvane::dxtrade
