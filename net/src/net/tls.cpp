#include "net/tls.hpp"

namespace orvane::net {

boost::system::error_code trust_authorities(boost::asio::ssl::context& context, const std::string& extra_ca_pem) {
  detail::trust_system_authorities(context);
  boost::system::error_code ec;
  if (!extra_ca_pem.empty()) context.add_certificate_authority(boost::asio::buffer(extra_ca_pem), ec);
  return ec;
}

}  // namespace orvane::net
