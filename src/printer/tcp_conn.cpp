/*
 * Wraps a platform TCP socket for sending a job. Dial resolves and connects under one deadline
 * over all addresses, WriteAll pushes bytes, ReadOnce reads one chunk, and AwaitClose drains the
 * printer's replies until it closes. Every wait goes through WaitSlice, which never blocks past
 * one slice, so each loop rechecks its stop token and deadline at least once per slice.
 */
#include "printer/tcp_conn.h"

#include <algorithm>

#include "printer/sender.h"

namespace printer {

namespace {

using Clock = TCPConn::Clock;

// Gives milliseconds to wait: the time left, capped at the slice, and at least 1 while time
// remains. With 0.4 ms left it gives 1, not 0, since 0 would mean expired.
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
  // Brackets are stripped, so '[fe80::1]:9100' gives host 'fe80::1' and port '9100'.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  host.assign(h);
  port.assign(address.substr(colon + 1));
  return true;
}

}  // namespace

common::Result<TCPConn> TCPConn::Dial(std::stop_token stop, std::string_view address, Clock::duration timeout,
                                      Clock::duration slice) {
  const auto deadline = Clock::now() + timeout;
  std::string host, port;
  if (!SplitAddress(address, host, port)) return common::Fail("endereço inválido");
  auto addrs = platform::TcpSocket::Resolve(host, port);
  if (!addrs) return common::Fail(common::Error(addrs.error()));
  // Returned as is when the resolver gives no addresses; otherwise each failing address replaces
  // it.
  common::Error last("tempo esgotado na conexão");
  for (const auto& addr : *addrs) {
    platform::TcpSocket sock;
    std::error_code err;
    platform::SocketIo io = sock.Connect(addr, err);
    // An immediate failure moves on to the next address.
    if (io == platform::SocketIo::kFailed) {
      last = common::SystemError(err);
      continue;
    }
    TCPConn conn(std::move(sock), slice);
    if (io == platform::SocketIo::kDone) return conn;
    for (;;) {
      if (stop.stop_requested()) return common::Fail(ErrCanceled);
      // The deadline covers the whole dial, so expiry while connecting stops here without trying
      // further addresses.
      if (Clock::now() >= deadline) return common::Fail(common::Error("tempo esgotado na conexão"));
      // A slice passed without the socket becoming writable, so the loop rechecks and waits again.
      if (!conn.WaitSlice(true, deadline)) continue;
      std::error_code ce = conn.sock_.ConnectError();
      // Writable with no pending error means connected; an error moves on to the next address.
      if (!ce) return conn;
      last = common::SystemError(ce);
      break;
    }
  }
  return common::Fail(last);
}

bool TCPConn::WaitSlice(bool writable, Clock::time_point deadline) {
  int ms = SliceMs(deadline, slice_);
  if (ms == 0) return false;
  return sock_.Wait(writable, ms);
}

common::Status TCPConn::WriteAll(std::stop_token stop, std::string_view data, Clock::time_point deadline,
                                 size_t& written) {
  // written counts accepted bytes even when the call fails, for example 4096 of 10000 before a
  // timeout.
  written = 0;
  while (written < data.size()) {
    if (stop.stop_requested()) return common::Fail(ErrCanceled);
    size_t n = 0;
    std::error_code err;
    platform::SocketIo io = sock_.Send(data.substr(written), n, err);
    if (io == platform::SocketIo::kFailed) return common::Fail(common::SystemError(err));
    if (n > 0) {
      written += n;
      continue;
    }
    // The deadline is checked only when a send makes no progress.
    if (Clock::now() >= deadline) {
      return common::Failf("tempo esgotado na escrita ({}/{} bytes aceitos)", written, data.size());
    }
    WaitSlice(true, deadline);
  }
  return {};
}

TCPConn::Read TCPConn::ReadOnce(std::stop_token stop, std::string& out, size_t max, Clock::time_point deadline,
                                std::string* detail) {
  for (;;) {
    if (stop.stop_requested()) return Read::kCanceled;
    if (Clock::now() >= deadline) return Read::kTimedOut;
    char buf[4096];
    size_t n = 0;
    std::error_code err;
    // At most min(max, 4096) bytes are appended, and only the first chunk read.
    platform::SocketIo io = sock_.Recv(buf, std::min(max, sizeof buf), n, err);
    switch (io) {
      case platform::SocketIo::kDone:
        out.append(buf, n);
        return Read::kDone;
      case platform::SocketIo::kClosed:
        return Read::kClosed;
      case platform::SocketIo::kFailed:
        if (detail != nullptr) *detail = err.message();
        return Read::kReset;
      case platform::SocketIo::kWouldBlock:
        break;
    }
    WaitSlice(false, deadline);
  }
}

void TCPConn::ShutdownWrite() { fin_queued_ = sock_.ShutdownWrite(); }

int TCPConn::UnackedData() const {
  int q = sock_.Unacknowledged();
  if (fin_queued_ && q > 0) --q;  // the FIN is acknowledged last: one left means only the FIN
  return q;
}

TCPConn::Drain TCPConn::AwaitClose(std::stop_token stop, Clock::time_point deadline, int& unacked,
                                   std::string& detail) {
  for (;;) {
    std::string dropped;  // the printer's own answers
    Read r = ReadOnce(stop, dropped, 4096, deadline, &detail);
    // Refreshed after every read, so the caller sees the latest count whatever the result.
    unacked = UnackedData();
    switch (r) {
      case Read::kDone:
        continue;
      case Read::kClosed:
        // A close with data still unacknowledged counts as early; only a close with everything
        // acknowledged counts as delivered.
        return unacked == 0 ? Drain::kDelivered : Drain::kClosedEarly;
      case Read::kReset:
        return Drain::kReset;
      case Read::kTimedOut:
        return Drain::kTimedOut;
      case Read::kCanceled:
        return Drain::kCanceled;
    }
  }
}

}  // namespace printer
