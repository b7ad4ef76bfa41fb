#pragma once
// A blocking loopback client for tests: raw bytes in, raw bytes out, with deadlines, so tests can
// send what no well-behaved client would (slow headers, oversized or chunked bodies).
//
// Owner: one test. Not thread-safe. Header-only so that tests of any area can use it.

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace http::testing {

class RawClient {
 public:
  explicit RawClient(uint16_t port, const char* ip = "127.0.0.1") : socket_(io_) {
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address(ip, ec);
    if (!ec) socket_.connect({addr, port}, ec);
    connected_ = !ec;
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  // Sends everything; false when the peer closed.
  bool Send(std::string_view data) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }
  // Ends the sending half (a FIN, as `nc -N` does); the client goes on reading.
  void HalfClose() {
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  }
  // Goes away with a reset, as a client that gives up on its request does when it drops the
  // connection with the answer unread.
  void Reset() {
    boost::system::error_code ec;
    socket_.set_option(boost::asio::socket_base::linger(true, 0), ec);
    socket_.close(ec);
    closed_ = true;
  }
  // Reads until `needle` is in the received text, the peer closes, or the timeout passes.
  const std::string& ReadUntil(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t from = 0;  // only new bytes are searched, so long streams stay cheap
    while (received_.find(needle, from) == std::string::npos && !closed_) {
      from = received_.size() > needle.size() ? received_.size() - needle.size() : 0;
      if (!ReadSome(deadline)) break;
    }
    return received_;
  }
  // Reads until the peer closes or the timeout passes; true when it closed.
  bool WaitClosed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_)
      if (!ReadSome(deadline)) break;
    return closed_;
  }
  // Reads one whole answer with a Content-Length body (or up to the close) and removes it from
  // the buffer.
  std::string ReadAnswer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t end = received_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t len = 0;
        size_t pos = Lower(received_.substr(0, end)).find("content-length:");
        if (pos != std::string::npos) len = std::stoul(received_.substr(pos + 15));
        if (received_.size() >= end + 4 + len) {
          std::string one = received_.substr(0, end + 4 + len);
          received_.erase(0, end + 4 + len);
          return one;
        }
      }
      if (closed_ || !ReadSome(deadline)) {
        std::string all = received_;
        received_.clear();
        return all;
      }
    }
  }
  const std::string& Received() const { return received_; }
  bool Closed() const { return closed_; }

 private:
  static std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  // One receive, bounded by the deadline: true with new bytes, false on time-out or at the close.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    char buf[65536];
    bool done = false;
    boost::system::error_code ec;
    size_t n = 0;
    socket_.async_read_some(boost::asio::buffer(buf), [&](const boost::system::error_code& e, size_t got) {
      done = true;
      ec = e;
      n = got;
    });
    io_.restart();
    io_.run_for(left);
    if (!done) {  // time-out: the receive is cancelled and finishes before `buf` goes away
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    if (ec == boost::asio::error::operation_aborted) return false;
    if (ec || n == 0) {
      closed_ = true;
      return false;
    }
    received_.append(buf, n);
    return true;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// Opens `connections` connections that each send the headers of a request declaring a body of
// `length` bytes (`head` ends with its blank line and asks for the go-ahead, "Expect:
// 100-continue") and waits for the server's decision on each: the go-ahead, after which a few
// bytes of the body are sent and the rest never, or an answer. Those given room hold it until
// they go.
inline std::vector<std::unique_ptr<RawClient>> StallBodies(uint16_t port, int connections, const std::string& head) {
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < connections; ++i) {
    stalled.push_back(std::make_unique<RawClient>(port));
    stalled.back()->Send(head);
  }
  for (auto& c : stalled) {
    if (c->ReadUntil("\r\n\r\n", std::chrono::seconds(20)).starts_with("HTTP/1.1 100")) c->Send("{\"a\":");
  }
  return stalled;
}

}  // namespace http::testing
