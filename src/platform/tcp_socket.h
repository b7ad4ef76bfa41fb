#pragma once
// A non-blocking TCP client socket: what the systems' socket calls differ in (the handle, error
// numbers, waiting, the count of sent bytes the peer has not acknowledged) behind one small
// interface. Deadlines, retries and cancellation stay with the caller.
//
// Owner: one caller; not thread-safe. Closed by the destructor.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// One resolved address: the system's socket address, as bytes.
struct SocketAddress {
  int family = 0;
  std::string raw;
};

enum class SocketIo { kDone, kWouldBlock, kClosed, kFailed };

class TcpSocket {
 public:
  TcpSocket() = default;
  TcpSocket(TcpSocket&& o) noexcept : s_(o.s_) { o.s_ = kNone; }
  TcpSocket& operator=(TcpSocket&&) = delete;
  ~TcpSocket();

  // The addresses of a numeric host, else of a name through the system's resolver; the
  // resolver's text on failure.
  static std::expected<std::vector<SocketAddress>, std::string> Resolve(const std::string& host,
                                                                        const std::string& port);

  // Opens a non-blocking socket without Nagle's delay and starts connecting: kDone when it is
  // connected at once, kWouldBlock while in progress (wait until writable, then ConnectError),
  // kFailed with `err`.
  SocketIo Connect(const SocketAddress& a, std::error_code& err);
  // The outcome of a connection in progress once the socket is writable (empty: connected).
  std::error_code ConnectError() const;
  // Waits up to `ms` milliseconds until the socket is readable (or writable); also true on an
  // error or hang-up, which the next call then reports.
  bool Wait(bool writable, int ms) const;
  // Sends or receives what the system takes now: `n` bytes on kDone, kClosed when the peer closed
  // (receiving only), kFailed with `err`.
  SocketIo Send(std::string_view data, size_t& n, std::error_code& err);
  SocketIo Recv(char* buf, size_t len, size_t& n, std::error_code& err);
  // Ends the sending direction. True when Unacknowledged counts the FIN this queued (Linux: the
  // connection was still open for sending).
  bool ShutdownWrite();
  // Bytes sent and not yet acknowledged by the peer; 0 when the system does not say.
  int Unacknowledged() const;
  // Closes at once with a reset: what the system still holds to send is dropped, not delivered
  // later to a peer that was given up on.
  void Abort();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t s_ = kNone;  // a descriptor on Linux, a SOCKET on Windows
};

}  // namespace platform
