// winsock2.h must come before mstcpip.h.
// clang-format off
#include <winsock2.h>
#include <mstcpip.h>
// clang-format on

#include "tws/socket_tuning.hpp"

namespace orvane::tws {

void tune_connected_socket(NativeSocket socket) {
  BOOL on = TRUE;
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  // Acknowledge every segment: the setting stays on the socket, so reads need not
  // re-arm it.
  DWORD frequency = 1;
  DWORD returned = 0;
  (void)::WSAIoctl(socket, SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof frequency, nullptr, 0, &returned, nullptr,
                   nullptr);
}

void rearm_quick_ack(NativeSocket) {}

}  // namespace orvane::tws
