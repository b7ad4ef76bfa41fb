/*
 * Parses the text as a numeric address, then checks for 127 in the first byte of IPv4, or in byte
 * 12 of an IPv4-mapped IPv6 address.
 */
#include "platform/net_address.h"

#include <string>

#include <boost/asio/ip/address.hpp>

namespace platform {

bool IsLoopbackLiteral(std::string_view host) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  auto v6 = a.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() && v6.to_bytes()[12] == 127;
}

}  // namespace platform
