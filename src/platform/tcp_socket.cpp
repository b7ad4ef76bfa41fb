#include "platform/tcp_socket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace platform {

std::expected<std::vector<SocketAddress>, std::string> TcpSocket::Resolve(const std::string& host,
                                                                          const std::string& port) {
  using boost::asio::ip::tcp;
  boost::asio::io_context io;  // also starts the system's socket layer where it needs starting
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto found = resolver.resolve(host, port, tcp::resolver::numeric_host | tcp::resolver::numeric_service, ec);
  if (ec) {
    // A host name: the system resolver (local names answer at once; DNS has its own time-outs).
    found = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  }
  if (ec) return std::unexpected(ec.message());
  std::vector<SocketAddress> out;
  for (const auto& e : found) {
    const auto& ep = e.endpoint();
    out.push_back({ep.protocol().family(), std::string(reinterpret_cast<const char*>(ep.data()), ep.size())});
  }
  return out;
}

}  // namespace platform
