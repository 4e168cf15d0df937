#pragma once
// Keeps the TWS connection from stalling on delayed acknowledgements.
//
// The API is a chain of small request/answer exchanges. A gateway that writes with
// Nagle's algorithm on holds each small write until the previous one is acknowledged,
// and a receiver that delays its acknowledgement (40 ms on Linux, up to 200 ms on
// Windows) turns every such exchange into a stall. So the client sends without delay
// (TCP_NODELAY) and acknowledges at once: on Linux by TCP_QUICKACK, which the kernel
// clears again on its own and which is therefore re-armed after every read; on Windows
// by an acknowledgement frequency of 1, which stays set.
//
// Both calls are best effort: a socket option the system refuses leaves the connection
// working, only slower against such a gateway.

#include <boost/asio/ip/tcp.hpp>

namespace orvane::tws {

using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// Once, right after the connection is established.
void tune_connected_socket(NativeSocket socket);
// After every read that returned data.
void rearm_quick_ack(NativeSocket socket);

}  // namespace orvane::tws
