// Which process listens on a local address, read from the system's own table: the same cases on
// both systems (under wine, its table of the Windows processes).

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <optional>

#include "platform/process_id.h"
#include "platform/tcp_listeners.h"
#include "support/wine.h"

namespace platform {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Case {
  const char* what;
  const char* bound;  // the address this process's socket is bound to
  bool listening;
  const char* asked;  // the address asked about
};

// Binds a socket of this process as the case says; `expected` is the answer while it is open
// (0 once it is closed).
void Expect(const Case& c, int expected) {
  net::io_context io;
  boost::system::error_code ec;
  tcp::acceptor acc(io);
  const tcp::endpoint at(net::ip::make_address(c.bound), 0);
  acc.open(at.protocol(), ec);
  if (!ec) acc.bind(at, ec);
  if (ec && std::string(c.bound) == "::1") return;  // a machine without IPv6
  ASSERT_FALSE(ec) << c.what << ": " << ec.message();
  if (c.listening) acc.listen(8, ec);
  ASSERT_FALSE(ec) << c.what << ": " << ec.message();
  const uint16_t port = acc.local_endpoint().port();
  auto owner = ListeningProcess(c.asked, port);
  ASSERT_TRUE(owner) << c.what << ": " << owner.error().Text();
  EXPECT_EQ(*owner, expected) << c.what;
  acc.close();
  auto after = ListeningProcess(c.asked, port);
  ASSERT_TRUE(after) << c.what;
  EXPECT_EQ(*after, 0) << c.what << ", once closed";
}

TEST(TcpListenersContract, TheProcessOfAListener) {
  // Wine (8.0) lists the listeners with no owning process (0 in every row).
  if (testsupport::UnderWine()) GTEST_SKIP() << "o wine não informa o processo dono de cada conexão";
  const Case cases[] = {
      {"a listener on the address itself", "127.0.0.1", true, "127.0.0.1"},
      {"a listener on every address takes the loopback's connections", "0.0.0.0", true, "127.0.0.1"},
      {"the IPv6 loopback, in brackets", "::1", true, "[::1]"},
  };
  for (const auto& c : cases) Expect(c, CurrentProcessId());
}

TEST(TcpListenersContract, NoListenerThere) {
  const Case cases[] = {
      {"a socket only bound takes no connection", "127.0.0.1", false, "127.0.0.1"},
      {"a listener on another loopback address", "127.0.0.2", true, "127.0.0.1"},
  };
  for (const auto& c : cases) Expect(c, 0);
}

TEST(TcpListenersContract, OnlyANumericAddressIsAsked) {
  EXPECT_FALSE(ListeningProcess("localhost", 8080));
  EXPECT_FALSE(ListeningProcess("", 8080));
}

}  // namespace
}  // namespace platform
