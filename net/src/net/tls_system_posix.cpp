// The system's trusted authorities on POSIX systems: OpenSSL's default locations (the
// distribution's CA bundle and hashed certificate directory).
#include "net/tls.hpp"

namespace orvane::net::detail {

void trust_system_authorities(boost::asio::ssl::context& context) {
  boost::system::error_code ignored;
  context.set_default_verify_paths(ignored);
}

}  // namespace orvane::net::detail
