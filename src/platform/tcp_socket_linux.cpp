/*
 * Implements the socket on Linux, holding a plain descriptor in s_. Connect opens it non-blocking
 * and close-on-exec, replacing any earlier one. Wait polls it, and Send and Recv turn errno into
 * SocketIo. ShutdownWrite and Unacknowledged let a caller see whether the kernel still holds sent
 * data. The destructor or Abort closes the descriptor, and Abort also resets the connection.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// errno values are wrapped in the generic category, so they compare equal to std::errc conditions.
std::error_code Errno(int e) { return {e, std::generic_category()}; }
// These errors mean "try again": the socket has no room or no data right now, or a signal cut the
// call short. Send and Recv report them as kWouldBlock, not kFailed.
bool Transient(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

}  // namespace

TcpSocket::~TcpSocket() {
  if (s_ != kNone) ::close(static_cast<int>(s_));
}

void TcpSocket::Abort() {
  if (s_ == kNone) return;
  // l_onoff 1 with l_linger 0 makes close send a reset and drop the send queue, instead of
  // delivering the queue and ending with a FIN.
  linger now{1, 0};
  ::setsockopt(static_cast<int>(s_), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(static_cast<int>(s_));
  s_ = kNone;
}

SocketIo TcpSocket::Connect(const SocketAddress& a, std::error_code& err) {
  // A second Connect replaces the earlier socket, so the old descriptor is closed first and does
  // not leak.
  if (s_ != kNone) ::close(static_cast<int>(s_));
  int fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // On failure s_ becomes kNone, so the destructor and Abort leave it alone.
  s_ = fd < 0 ? kNone : fd;
  if (fd < 0) {
    err = Errno(errno);
    return SocketIo::kFailed;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A loopback connect may finish at once. Otherwise EINPROGRESS means the handshake goes on, and
  // its outcome comes from ConnectError after Wait(true, ...) returns.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(a.raw.data()), static_cast<socklen_t>(a.raw.size())) == 0)
    return SocketIo::kDone;
  if (errno == EINPROGRESS) return SocketIo::kWouldBlock;
  err = Errno(errno);
  return SocketIo::kFailed;
}

std::error_code TcpSocket::ConnectError() const {
  int e = 0;
  socklen_t len = sizeof e;
  // SO_ERROR holds the pending error of the non-blocking connect; 0 there means it connected.
  if (::getsockopt(static_cast<int>(s_), SOL_SOCKET, SO_ERROR, &e, &len) != 0) return Errno(errno);
  return e == 0 ? std::error_code() : Errno(e);
}

bool TcpSocket::Wait(bool writable, int ms) const {
  pollfd p{static_cast<int>(s_), static_cast<short>(writable ? POLLOUT : POLLIN), 0};
  // poll sets POLLERR or POLLHUP in revents without being asked, so an error also ends the wait
  // with true. The result is false on time-out.
  return ::poll(&p, 1, ms) > 0 && p.revents != 0;
}

SocketIo TcpSocket::Send(std::string_view data, size_t& n, std::error_code& err) {
  n = 0;
  // With MSG_NOSIGNAL, a send to a peer that reset fails with EPIPE instead of raising SIGPIPE in
  // the process.
  ssize_t r = ::send(static_cast<int>(s_), data.data(), data.size(), MSG_NOSIGNAL);
  if (r >= 0) {
    n = static_cast<size_t>(r);
    return SocketIo::kDone;
  }
  if (Transient(errno)) return SocketIo::kWouldBlock;
  err = Errno(errno);
  return SocketIo::kFailed;
}

SocketIo TcpSocket::Recv(char* buf, size_t len, size_t& n, std::error_code& err) {
  n = 0;
  ssize_t r = ::recv(static_cast<int>(s_), buf, len, 0);
  if (r > 0) {
    n = static_cast<size_t>(r);
    return SocketIo::kDone;
  }
  if (r == 0) return SocketIo::kClosed;
  if (Transient(errno)) return SocketIo::kWouldBlock;
  err = Errno(errno);
  return SocketIo::kFailed;
}

bool TcpSocket::ShutdownWrite() {
  // A FIN goes out only from a connection still open for sending; a reset one queues none.
  bool finQueued = false;
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(static_cast<int>(s_), IPPROTO_TCP, TCP_INFO, &info, &len) == 0) {
    // The state is read before shutdown because only ESTABLISHED or CLOSE_WAIT sends a FIN. That
    // FIN then takes one sequence number in SIOCOUTQ until it is acknowledged.
    finQueued = info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT;
  }
  ::shutdown(static_cast<int>(s_), SHUT_WR);
  return finQueued;
}

int TcpSocket::Unacknowledged() const {
  int q = 0;  // sequence numbers sent (or queued) and not acknowledged, the FIN included
  // If the ioctl fails the answer is 0, the same as nothing outstanding.
  if (::ioctl(static_cast<int>(s_), SIOCOUTQ, &q) != 0) return 0;
  return q;
}

}  // namespace platform
