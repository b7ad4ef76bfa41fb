/*
 * Linux side of the loopback helpers. Sockets are created non-blocking and close-on-exec, sends
 * wait on poll while the buffer is full, and a zero-second linger turns close into a reset.
 */
#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace testsupport::net {

Socket BindLoopback(uint16_t& port, bool listening, int rcvbuf) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // getsockname reads back the port the system picked when `port` was 0; if any step fails, the
  // descriptor is closed so nothing leaks.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || (listening && ::listen(fd, 64) != 0)) {
    ::close(fd);
    return kNoSocket;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

Socket Accept(Socket listener) {
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

bool WaitReadable(Socket s, int ms) {
  if (s == kNoSocket) {  // nothing to wait on: the wait still takes its time, so callers do not spin
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
  }
  pollfd p{static_cast<int>(s), POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

Io Receive(Socket s, char* buf, size_t len, size_t& n) {
  n = 0;
  ssize_t r = ::recv(static_cast<int>(s), buf, len, 0);
  if (r > 0) {
    n = static_cast<size_t>(r);
    return Io::kData;
  }
  if (r == 0) return Io::kClosed;
  // An interrupted call is reported as kAgain, so callers simply retry it.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Io::kAgain : Io::kFailed;
}

bool SendAll(Socket s, const char* data, size_t len) {
  while (len > 0) {
    // MSG_NOSIGNAL makes a send to a dead peer fail with an error instead of raising SIGPIPE,
    // which would end the test process.
    ssize_t w = ::send(static_cast<int>(s), data, len, MSG_NOSIGNAL);
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{static_cast<int>(s), POLLOUT, 0};
      ::poll(&p, 1, 20);
      continue;
    }
    if (w <= 0) return false;
    data += w;
    len -= static_cast<size_t>(w);
  }
  return true;
}

void ResetOnClose(Socket s) {
  // Linger on, with zero seconds: close discards unsent data and sends a reset.
  linger l{1, 0};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void Close(Socket s) {
  if (s != kNoSocket) ::close(static_cast<int>(s));
}

}  // namespace testsupport::net
