/*
 * Turns a listen host into the address text to bind, in the canonical form make_address prints.
 */
#include "http/listen_host.h"

#include <boost/asio/ip/address.hpp>

#include "common/text.h"

namespace http {

std::optional<std::string> ListenIP(std::string_view host) {
  std::string h(host);
  // "[]" strips to empty and so binds 0.0.0.0.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return "0.0.0.0";
  if (common::AsciiLower(h) == "localhost") return "127.0.0.1";
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(h, ec);
  if (ec) return std::nullopt;
  return addr.to_string();
}

}  // namespace http
