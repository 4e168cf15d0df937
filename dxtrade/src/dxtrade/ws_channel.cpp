#include "dxtrade/ws_channel.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include "console.hpp"
#include "diag.hpp"
#include "dxtrade/push_message.hpp"
#include "dxtrade/url.hpp"

namespace orvane::dxtrade {

using Clock = std::chrono::steady_clock;

FrameOutcome apply_frame(BrokerState& state, std::string_view frame) {
  FrameOutcome outcome;
  DecodedFrame decoded = decode_frame(frame);
  outcome.tracking_id = std::move(decoded.tracking_id);
  for (PushMessage& message : decoded.messages) {
    outcome.had_accounts = outcome.had_accounts || is_accounts(message);
    expand(std::move(message), [&](StateEvent&& event) { state.apply(std::move(event)); });
  }
  return outcome;
}

Result<PushChannel> open_push_channel(const std::string& base_url, const std::string& cookie, const Timings& timings,
                                      const std::string& extra_ca_pem) {
  WsHandshake handshake{push_channel_url(base_url), push_host_header(base_url), cookie, base_url};
  WsOptions options{timings.push_handshake_timeout, extra_ca_pem, 3};
  Result<PushSocket> socket = [&] {
    console::WaitIndicator wait("Opening the push channel", Clock::now() + timings.push_handshake_timeout);
    return PushSocket::open(handshake, options);
  }();
  if (!socket) return fail(std::move(socket.error()));

  PushChannel channel;
  channel.socket = std::move(*socket);
  bool phase_two = false;
  Clock::time_point deadline = Clock::now() + timings.push_phase1;
  std::optional<console::WaitIndicator> wait(std::in_place, "Receiving account data", deadline);
  // A phase ends at its deadline: no read waits past it.
  for (Clock::time_point now = Clock::now(); now <= deadline; now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    WsRead read = channel.socket.read(std::min(timings.push_read_timeout, left));
    if (read.kind == WsReadKind::Timeout) continue;
    if (read.kind == WsReadKind::Closed || read.kind == WsReadKind::Error) break;
    if (read.kind != WsReadKind::Text) continue;
    FrameOutcome frame = apply_frame(channel.state, read.message);
    if (frame.tracking_id && (!phase_two || channel.tracking_id.empty())) channel.tracking_id = *frame.tracking_id;
    if (!phase_two && frame.had_accounts) {
      phase_two = true;
      deadline = Clock::now() + timings.push_phase2;
      wait.reset();
      wait.emplace("Receiving account data", deadline);
    }
  }
  channel.state.connected = true;
  channel.state.status = "Connected";
  return channel;
}

Result<PushChannel> open_push_channel(const std::string& base_url, const HttpClient& session, const Timings& timings,
                                      const std::string& extra_ca_pem) {
  return open_push_channel(base_url, session.cookie_header(push_channel_url(base_url)), timings, extra_ca_pem);
}

namespace {

void run_reader(PushSocket socket, EventSender events, Timings timings) {
  Clock::time_point last_keepalive = Clock::now();
  bool stop = false;
  while (!stop) {
    WsRead read = socket.read(timings.reader_read_timeout);
    switch (read.kind) {
      case WsReadKind::Text: {
        DecodedFrame decoded = decode_frame(read.message);
        for (PushMessage& message : decoded.messages) {
          expand(std::move(message), [&](StateEvent&& event) {
            if (!stop && !events.send(std::move(event))) stop = true;
          });
          if (stop) break;
        }
        break;
      }
      case WsReadKind::Timeout:
        if (!events.send(StateEvent(event::Idle{}))) stop = true;
        break;
      case WsReadKind::Closed:
      case WsReadKind::Error:
        stop = true;
        break;
      case WsReadKind::Binary:
        break;
    }
    if (stop) break;
    if (Clock::now() - last_keepalive >= timings.keepalive_interval) {
      if (auto sent = socket.send_text("X", timings.push_handshake_timeout); !sent) {
        diag_debug("[ws] keepalive send failed: {}\n", sent.error().message());
      }
      last_keepalive = Clock::now();
    }
  }
  socket.close(timings.push_close_wait);
}

}  // namespace

Result<EventStream> start_push_reader(PushSocket socket, const Timings& timings) {
  auto [sender, receiver] = Channel<StateEvent>::create();
  try {
    std::thread thread(run_reader, std::move(socket), std::move(sender), timings);
    return EventStream(std::move(receiver), std::move(thread));
  } catch (const std::system_error& e) {
    return fail(CoreError::websocket(std::string("Failed to start the push reader: ") + e.what()));
  }
}

}  // namespace orvane::dxtrade
