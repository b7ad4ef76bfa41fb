/*
 * Drives TcpSocket the way a caller with deadlines would, against a boost::asio peer on the
 * loopback. ConnectNow waits for writability, and ReadAll loops over Recv until it has enough
 * bytes or sees the close. The tests cover an exchange, a refused port and resolution.
 */
#include "platform/tcp_socket.h"

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

namespace platform {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Connects to 127.0.0.1:port, waiting on the socket as a caller with a deadline would.
bool ConnectNow(TcpSocket& s, uint16_t port, std::error_code& err) {
  auto addrs = TcpSocket::Resolve("127.0.0.1", std::to_string(port));
  if (!addrs || addrs->empty()) return false;
  SocketIo io = s.Connect(addrs->front(), err);
  if (io == SocketIo::kDone) return true;
  if (io == SocketIo::kFailed) return false;
  // Up to 100 waits of 100 ms each, about ten seconds in all. A refused connect also ends the loop
  // early, since Wait is true on an error.
  for (int i = 0; i < 100 && !s.Wait(true, 100); ++i) {
  }
  err = s.ConnectError();
  return !err;
}

// Reads until `want` bytes or the peer closes; the close is reported in `closed`.
std::string ReadAll(TcpSocket& s, size_t want, bool& closed) {
  std::string got;
  closed = false;
  // At most 200 rounds, each a Recv or a 50 ms wait, so a silent peer costs about ten seconds
  // instead of hanging the test.
  for (int i = 0; i < 200 && got.size() < want; ++i) {
    char buf[256];
    size_t n = 0;
    std::error_code err;
    SocketIo io = s.Recv(buf, sizeof buf, n, err);
    if (io == SocketIo::kDone) got.append(buf, n);
    else if (io == SocketIo::kClosed) {
      closed = true;
      break;
    } else if (io == SocketIo::kFailed) break;
    else s.Wait(false, 50);
  }
  return got;
}

TEST(TcpSocket, ExchangesBytesAndSeesTheClose) {
  asio::io_context io;
  tcp::acceptor acc(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  uint16_t port = acc.local_endpoint().port();
  std::string heard;
  std::thread peer([&] {
    // The peer reads exactly five bytes, writes them back after "ok:", then shuts both directions.
    // The reader therefore gets 8 bytes and then kClosed.
    tcp::socket c = acc.accept();
    char buf[5];
    asio::read(c, asio::buffer(buf));
    heard.assign(buf, 5);
    asio::write(c, asio::buffer(std::string("ok:") + heard));
    c.shutdown(tcp::socket::shutdown_both);
    c.close();
  });
  TcpSocket s;
  std::error_code err;
  ASSERT_TRUE(ConnectNow(s, port, err)) << err.message();
  size_t n = 0;
  ASSERT_EQ(s.Send("hello", n, err), SocketIo::kDone);
  EXPECT_EQ(n, 5u);
  bool closed = false;
  // Asking for 100 bytes makes ReadAll stop on the close rather than on the count, so closed must
  // end up true.
  EXPECT_EQ(ReadAll(s, 100, closed), "ok:hello");
  EXPECT_TRUE(closed);
  peer.join();
  EXPECT_EQ(heard, "hello");
  // The peer has already closed here; the test only checks that Unacknowledged does not go
  // negative.
  s.ShutdownWrite();
  EXPECT_GE(s.Unacknowledged(), 0);
}

TEST(TcpSocket, RefusedConnectionIsAnError) {
  uint16_t port;
  {
    asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes at the brace, so nothing
    // listens there and a connect is refused.
    tcp::acceptor acc(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = acc.local_endpoint().port();
  }  // closed: nobody listens there now
  TcpSocket s;
  std::error_code err;
  EXPECT_FALSE(ConnectNow(s, port, err));
  EXPECT_TRUE(err);
}

TEST(TcpSocket, ResolveRefusesAnUnknownName) {
  // The reserved .invalid domain does not resolve, so both passes fail and Resolve returns the
  // resolver's text.
  EXPECT_FALSE(TcpSocket::Resolve("no-such-host.invalid", "9100"));
  // A numeric IPv6 address is answered by the numeric-only first pass, with no name lookup.
  auto v6 = TcpSocket::Resolve("::1", "9100");
  ASSERT_TRUE(v6);
  EXPECT_FALSE(v6->empty());
}

}  // namespace
}  // namespace platform
