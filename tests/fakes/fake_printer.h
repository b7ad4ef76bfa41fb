#pragma once
// A raw TCP label printer on 127.0.0.1 for tests: it keeps every job it receives, answers the host
// status query "~HS" with the three-line framed answer of a ZPL printer (paper out, paused, head
// open and label length as set), and misbehaves on demand.
//
// Usage:
//   fakes::FakePrinter printer;           // listening on 127.0.0.1, a free port
//   queue.Enqueue({.Printer = printer.Target(), .ZPL = "^XA^XZ"});
//   ASSERT_TRUE(printer.WaitForJobs(1, 5s));
//   EXPECT_EQ(printer.Jobs()[0].bytes, "^XA^XZ");
//
// A connection's bytes become one job when the client ends its data (or the connection dies);
// a connection that only asked "~HS" is counted as a status query, not a job, and a "~HS" that
// ends a job (the sender asking whether the label was taken) is answered, not kept in the job.
// Switching a stalled printer to `kRefuse` is switching it off: its stalled connections die and
// what they held is lost.
//
// Thread-safety: every method may be called from any thread while the printer runs.
// Lifetime: one thread accepts and one thread serves each connection; all are joined by `Stop`
// (or the destructor). The printer stops by itself after `Options::lifetime`, so a forgotten one
// never hangs a test run; every wait for a client is bounded too.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class FakePrinter {
 public:
  using Clock = std::chrono::steady_clock;

  // How the printer treats the next connections.
  enum class Mode {
    kNormal,      // reads the job to its end and closes
    kRefuse,      // the port refuses connections (nothing listens on it)
    kStall,       // accepts, never reads nor answers, never closes (a tiny receive buffer fills at once)
    kCloseAfter,  // reads `close_after_bytes` bytes of a job, then resets the connection
    kResetAtEnd,  // reads the job to its end, then ends the connection with a reset, not a close
  };

  struct Options {
    std::chrono::milliseconds lifetime{120000};  // stops by itself after this long
    std::chrono::milliseconds idle_limit{10000};  // a client silent this long is dropped
  };

  struct Job {
    std::string bytes;
    Clock::time_point received_at;  // when the client ended its data (or the printer cut it)
    bool complete = true;           // false when the printer reset the connection mid-job
  };

  FakePrinter() : FakePrinter(Options{}) {}
  explicit FakePrinter(Options opts);
  ~FakePrinter();
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1:PORT", the printer target.
  std::string Target() const;

  void SetMode(Mode m);
  void SetCloseAfterBytes(size_t n);
  // Status flags reported in the next "~HS" answers.
  void SetPaperOut(bool on);
  void SetPaused(bool on);
  void SetHeadOpen(bool on);
  void SetLabelLengthDots(int dots);
  // When false the printer never answers "~HS" (a printer that does not speak ZPL).
  void SetAnswerStatus(bool on);

  // Every job received so far, oldest first.
  std::vector<Job> Jobs() const;
  size_t JobCount() const;
  // Waits until at least `n` jobs arrived; false on time-out.
  bool WaitForJobs(size_t n, std::chrono::milliseconds timeout) const;
  int StatusQueries() const;
  // Every connection accepted so far (status queries and jobs).
  int Connections() const;
  // The connections whose end was seen (what they carried is counted by then).
  int Served() const;

  // The "~HS" answer for the current flags.
  std::string HostStatusAnswer() const;

  void Stop();

 private:
  enum class Socket { kNone, kRefusing, kListening, kStalling };
  static Socket SocketFor(Mode m);
  bool Reopen(Socket kind);  // (re)creates the listening socket on port_; acceptor thread only
  void AcceptLoop();
  void Serve(intptr_t fd);  // a testsupport::net::Socket
  template <class T>
  void Set(T& field, T value) {
    std::lock_guard<std::mutex> lock(mu_);
    field = value;
  }

  const Options opts_;
  const Clock::time_point deadline_;
  uint16_t port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  intptr_t listen_fd_ = -1;             // a testsupport::net::Socket, owned by the acceptor thread (and the constructor)
  Socket socket_ = Socket::kNone;       // guarded by mu_: what listen_fd_ is now
  bool stopping_ = false;               // guarded by mu_
  Mode mode_ = Mode::kNormal;           // guarded by mu_
  size_t close_after_ = 0;              // guarded by mu_
  bool paper_out_ = false, paused_ = false, head_open_ = false, answer_status_ = true;  // guarded by mu_
  int label_length_dots_ = 1245;        // guarded by mu_
  std::vector<Job> jobs_;               // guarded by mu_
  int status_queries_ = 0;              // guarded by mu_
  int connections_ = 0;                 // guarded by mu_
  int served_ = 0;                      // guarded by mu_
  std::list<std::thread> conn_threads_;  // guarded by mu_
  std::thread acceptor_;
};

}  // namespace fakes
