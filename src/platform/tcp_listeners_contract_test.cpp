// Which process listens on a local address, read from the system's own table: the same cases on
// both systems (under wine, its table of the Windows processes).

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <optional>

#include "platform/process_id.h"
#include "platform/tcp_listeners.h"

namespace platform {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Case {
  const char* what;
  const char* bound;  // the address this process's socket is bound to
  bool listening;
  const char* asked;  // the address asked about
  bool ours;          // this process is the answer; else none
};

TEST(TcpListenersContract, TheListenerOfAnAddress) {
  const Case cases[] = {
      {"a listener on the address itself", "127.0.0.1", true, "127.0.0.1", true},
      {"a listener on every address takes the loopback's connections", "0.0.0.0", true, "127.0.0.1", true},
      {"a socket only bound takes no connection", "127.0.0.1", false, "127.0.0.1", false},
      {"a listener on another loopback address", "127.0.0.2", true, "127.0.0.1", false},
      {"the IPv6 loopback, in brackets", "::1", true, "[::1]", true},
  };
  net::io_context io;
  for (const auto& c : cases) {
    boost::system::error_code ec;
    tcp::acceptor acc(io);
    const tcp::endpoint at(net::ip::make_address(c.bound), 0);
    acc.open(at.protocol(), ec);
    if (!ec) acc.bind(at, ec);
    if (ec && std::string(c.bound) == "::1") continue;  // a machine without IPv6
    if (ec && std::string(c.bound) == "127.0.0.2") continue;  // only 127.0.0.1 on this loopback
    ASSERT_FALSE(ec) << c.what << ": " << ec.message();
    if (c.listening) acc.listen(8, ec);
    ASSERT_FALSE(ec) << c.what << ": " << ec.message();
    const uint16_t port = acc.local_endpoint().port();
    auto owner = ListeningProcess(c.asked, port);
    ASSERT_TRUE(owner) << c.what << ": " << owner.error().Text();
    EXPECT_EQ(*owner, c.ours ? CurrentProcessId() : 0) << c.what;
    acc.close();
    auto after = ListeningProcess(c.asked, port);
    ASSERT_TRUE(after) << c.what;
    EXPECT_EQ(*after, 0) << c.what << ", once closed";
  }
}

TEST(TcpListenersContract, OnlyANumericAddressIsAsked) {
  EXPECT_FALSE(ListeningProcess("localhost", 8080));
  EXPECT_FALSE(ListeningProcess("", 8080));
}

}  // namespace
}  // namespace platform
