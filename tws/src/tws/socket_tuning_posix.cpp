#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "tws/socket_tuning.hpp"

namespace orvane::tws {

void tune_connected_socket(NativeSocket socket) {
  int on = 1;
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  rearm_quick_ack(socket);
}

void rearm_quick_ack(NativeSocket socket) {
#ifdef TCP_QUICKACK
  int on = 1;
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
  (void)socket;  // systems without the option acknowledge as their stack decides
#endif
}

}  // namespace orvane::tws
