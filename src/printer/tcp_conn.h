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

  // How a read of the printer's bytes ended.
  enum class Read { kDone, kClosed, kReset, kTimedOut, kCanceled };
  // Reads what arrives before `deadline` into `out` (at most `max` bytes per read) until `done`
  // says enough (kDone), the peer closes, a read fails or the deadline passes. A short answer is
  // the caller's to judge; `detail` holds the system's text of a failed read.
  template <class Done>
  Read ReadUntil(std::stop_token stop, std::string& out, size_t max, Clock::time_point deadline, Done done,
                 std::string* detail = nullptr) {
    while (!done(out)) {
      Read r = ReadOnce(stop, out, max, deadline, detail);
      if (r != Read::kDone) return r;
    }
    return Read::kDone;
  }

  // Ends our sending side (the printer sees the end of the data).
  void ShutdownWrite();

  // Outcome of waiting for the printer to take the data after `ShutdownWrite`.
  enum class Drain { kDelivered, kReset, kClosedEarly, kTimedOut, kCanceled };
  // Waits until the printer closes its side; bytes it sends meanwhile are read and dropped.
  // kDelivered only for a plain close once the peer's TCP acknowledged every byte: a printer
  // closes so after it read to the end of the data (a system closing a connection with unread
  // bytes resets it). A reset says nothing of what the printer read, and a printer that keeps the
  // connection open until `deadline` has not been seen taking the job. `unacked` is set to the
  // bytes still unacknowledged when the wait ended.
  Drain AwaitClose(std::stop_token stop, Clock::time_point deadline, int& unacked, std::string& detail);
  // Gives the connection up with a reset, so bytes still waiting in our system never reach the
  // printer after the job was counted as failed (and printed again by its retry).
  void Abort() { sock_.Abort(); }

 private:
  TCPConn(platform::TcpSocket sock, Clock::duration slice) : sock_(std::move(sock)), slice_(slice) {}
  // One read that brought bytes (kDone), or why none will come.
  Read ReadOnce(std::stop_token stop, std::string& out, size_t max, Clock::time_point deadline, std::string* detail);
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
