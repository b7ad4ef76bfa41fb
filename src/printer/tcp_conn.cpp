#include "printer/tcp_conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "printer/sender.h"

namespace printer {

namespace {

using Clock = TCPConn::Clock;

int SliceMs(Clock::time_point deadline, Clock::duration slice) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto d = std::min<Clock::duration>(left, slice);
  return static_cast<int>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

// Splits "host:port" or "[v6]:port" (the target grammar was checked by the caller).
bool SplitAddress(std::string_view address, std::string& host, std::string& port) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = address.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  host.assign(h);
  port.assign(address.substr(colon + 1));
  return true;
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

common::Result<std::unique_ptr<addrinfo, AddrInfoFree>> Resolve(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc == EAI_NONAME) {
    // A host name: the system resolver (local names answer at once; DNS has its own time-outs).
    hints.ai_flags = AI_NUMERICSERV;
    rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  }
  if (rc != 0) return common::Fail(common::Error(gai_strerror(rc)));
  return std::unique_ptr<addrinfo, AddrInfoFree>(res);
}

}  // namespace

TCPConn::~TCPConn() {
  if (fd_ >= 0) ::close(fd_);
}

common::Result<TCPConn> TCPConn::Dial(std::stop_token stop, std::string_view address, Clock::duration timeout,
                                      Clock::duration slice) {
  const auto deadline = Clock::now() + timeout;
  std::string host, port;
  if (!SplitAddress(address, host, port)) return common::Fail("endereço inválido");
  auto addrs = Resolve(host, port);
  if (!addrs) return common::Fail(addrs.error());
  common::Error last("tempo esgotado na conexão");
  for (addrinfo* ai = addrs->get(); ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = common::ErrnoError(errno);
      continue;
    }
    TCPConn conn(fd, slice);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return conn;
    if (errno != EINPROGRESS) {
      last = common::ErrnoError(errno);
      continue;
    }
    for (;;) {
      if (stop.stop_requested()) return common::Fail(ErrCanceled);
      if (Clock::now() >= deadline) return common::Fail(common::Error("tempo esgotado na conexão"));
      if (conn.WaitSlice(POLLOUT, deadline) == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) return conn;
      last = common::ErrnoError(err);
      break;
    }
  }
  return common::Fail(last);
}

short TCPConn::WaitSlice(short events, Clock::time_point deadline) {
  pollfd p{fd_, events, 0};
  int ms = SliceMs(deadline, slice_);
  if (ms == 0) return 0;
  int rc = ::poll(&p, 1, ms);
  if (rc <= 0) return 0;
  return p.revents;
}

common::Status TCPConn::WriteAll(std::stop_token stop, std::string_view data, Clock::time_point deadline,
                                 size_t& written) {
  written = 0;
  while (written < data.size()) {
    if (stop.stop_requested()) return common::Fail(ErrCanceled);
    ssize_t n = ::send(fd_, data.data() + written, data.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return common::Fail(common::ErrnoError(errno));
    }
    if (Clock::now() >= deadline) {
      return common::Failf("tempo esgotado na escrita ({}/{} bytes aceitos)", written, data.size());
    }
    WaitSlice(POLLOUT, deadline);
  }
  return {};
}

bool TCPConn::ReadOnce(std::stop_token stop, std::string& out, size_t max, Clock::time_point deadline) {
  for (;;) {
    if (stop.stop_requested() || Clock::now() >= deadline) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, std::min(max, sizeof buf), 0);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    WaitSlice(POLLIN, deadline);
  }
}

void TCPConn::ShutdownWrite() {
  // A FIN goes out only from a connection still open for sending; a reset one queues none.
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) == 0) {
    fin_queued_ = info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT;
  }
  ::shutdown(fd_, SHUT_WR);
}

int TCPConn::UnackedData() const {
  int q = 0;  // sequence numbers sent (or queued) and not acknowledged, our FIN included
  if (::ioctl(fd_, SIOCOUTQ, &q) != 0) return 0;
  if (fin_queued_ && q > 0) --q;  // the FIN is acknowledged last: one left means only the FIN
  return q;
}

TCPConn::Drain TCPConn::AwaitDelivery(std::stop_token stop, Clock::time_point deadline, Clock::duration grace,
                                      int& unacked, std::string& detail) {
  std::optional<Clock::time_point> acked_at;
  for (;;) {
    unacked = UnackedData();
    if (unacked == 0 && !acked_at) {
      acked_at = Clock::now();
      deadline = std::min(deadline, *acked_at + grace);
    }
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) {
      unacked = UnackedData();
      return unacked == 0 ? Drain::kDelivered : Drain::kClosedEarly;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      // The acknowledgements may have arrived just before the reset: count them once more.
      unacked = UnackedData();
      if (unacked == 0) return Drain::kDelivered;
      detail = std::strerror(errno);
      return Drain::kReset;
    }
    if (n > 0) continue;  // the printer's own answers: read and dropped
    if (stop.stop_requested()) return acked_at ? Drain::kDelivered : Drain::kCanceled;
    if (Clock::now() >= deadline) return acked_at ? Drain::kDelivered : Drain::kTimedOut;
    WaitSlice(POLLIN, deadline);
  }
}

}  // namespace printer
