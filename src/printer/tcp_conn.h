#pragma once
// One client TCP connection to a printer, every wait cut into short slices that watch a stop token
// (a stuck printer never holds a worker past a stop request).
//
// Owner: the caller; the socket is closed by the destructor. Not thread-safe: one thread uses it.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/tcp_socket.h"

namespace printer {

class TCPConn {
 public:
  using Clock = std::chrono::steady_clock;

  TCPConn(TCPConn&& o) noexcept = default;
  TCPConn& operator=(TCPConn&&) = delete;

  // Connects to "host:port" within `timeout`. Numeric hosts need no lookup; a name is resolved by
  // the system resolver first. Errors carry the system's text; a stop gives `ErrCanceled`.
  static common::Result<TCPConn> Dial(std::stop_token stop, std::string_view address, Clock::duration timeout,
                                      Clock::duration slice);

  // Writes all of `data` before `deadline`; the count written so far is in `written` on failure.
  common::Status WriteAll(std::stop_token stop, std::string_view data, Clock::time_point deadline, size_t& written);

  // Reads what arrives before `deadline` into `out` (at most `max` bytes per read) until `done`
  // says enough, the peer closes, a read fails or the deadline passes. Never an error: a short
  // answer is the caller's to judge.
  template <class Done>
  void ReadUntil(std::stop_token stop, std::string& out, size_t max, Clock::time_point deadline, Done done) {
    while (!done(out)) {
      if (!ReadOnce(stop, out, max, deadline)) return;
    }
  }

  // Ends our sending side (the printer sees the end of the data).
  void ShutdownWrite();

  // Outcome of waiting for the printer to take the data after `ShutdownWrite`.
  enum class Drain { kDelivered, kReset, kClosedEarly, kTimedOut, kCanceled };
  // Waits until the peer's TCP acknowledged every byte and then, within `grace`, for the peer to
  // close; bytes the printer sends meanwhile are read and dropped. `unacked` is set to the bytes
  // still unacknowledged when the wait ended. Once every byte is acknowledged the data is the
  // printer's: a reset or a close after that point (many printers end connections with a reset)
  // is a delivery, not a failure.
  Drain AwaitDelivery(std::stop_token stop, Clock::time_point deadline, Clock::duration grace, int& unacked,
                      std::string& detail);
  // Gives the connection up with a reset, so bytes still waiting in our system never reach the
  // printer after the job was counted as failed (and printed again by its retry).
  void Abort() { sock_.Abort(); }

 private:
  TCPConn(platform::TcpSocket sock, Clock::duration slice) : sock_(std::move(sock)), slice_(slice) {}
  // One read; false when the caller should stop reading (closed, failed, deadline or stop).
  bool ReadOnce(std::stop_token stop, std::string& out, size_t max, Clock::time_point deadline);
  // Waits for `events` for at most one slice before `deadline`; the poll result bits, 0 on timeout.
  // Waits one slice (or up to the deadline) for the socket; false when nothing happened.
  bool WaitSlice(bool writable, Clock::time_point deadline);
  // Data bytes written but not yet acknowledged by the peer's TCP (our FIN not counted). Still
  // exact after a reset: the kernel keeps the sequence numbers it compares.
  int UnackedData() const;

  platform::TcpSocket sock_;
  Clock::duration slice_;
  bool fin_queued_ = false;  // ShutdownWrite queued a FIN (it takes one sequence number)
};

}  // namespace printer
