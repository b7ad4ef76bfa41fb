/*
 * Runs a fake raw-TCP label printer. One acceptor thread owns the listening socket, and one thread
 * per accepted connection collects bytes until the client finishes, then files them as a job or a
 * status query. Test threads change the mode and status flags through setters that lock mu_. The
 * acceptor notices a mode change within its next 20 ms slice and reopens the socket as listening,
 * refusing or stalling, and SetMode waits on cv_ for that. Stop, the destructor or the lifetime
 * deadline ends the loops, and Stop joins every thread.
 */
#include "fake_printer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "support/loopback_socket.h"

namespace fakes {

namespace net = testsupport::net;

namespace {
// The poll step for the acceptor and for every connection, which bounds how late a mode change, a
// stop or the deadline is noticed.
constexpr auto kSlice = std::chrono::milliseconds(20);
constexpr std::string_view kStatusQuery = "~HS";
}  // namespace

// kNormal, kCloseAfter and kResetAtEnd all use an ordinary listening socket; only refuse and stall
// need a different one.
FakePrinter::Socket FakePrinter::SocketFor(Mode m) {
  switch (m) {
    case Mode::kRefuse:
      return Socket::kRefusing;
    case Mode::kStall:
      return Socket::kStalling;
    default:
      return Socket::kListening;
  }
}

FakePrinter::FakePrinter(Options opts) : opts_(opts), deadline_(Clock::now() + opts.lifetime) {
  if (!Reopen(Socket::kListening)) throw std::runtime_error("fake printer: cannot listen on 127.0.0.1");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakePrinter::~FakePrinter() { Stop(); }

bool FakePrinter::Reopen(Socket kind) {
  net::Close(listen_fd_);
  // A tiny receive buffer for the stalling printer: the system rounds it up to its minimum, a few
  // kilobytes that fill at once.
  listen_fd_ = net::BindLoopback(port_, kind != Socket::kRefusing, kind == Socket::kStalling ? 1024 : 0);
  // On failure socket_ keeps its old value, so the acceptor tries the reopen again on its next
  // slice.
  if (listen_fd_ == net::kNoSocket) return false;
  std::lock_guard<std::mutex> lock(mu_);
  socket_ = kind;
  // Wakes a SetMode that is waiting for socket_ to match the mode it set.
  cv_.notify_all();
  return true;
}

std::string FakePrinter::Target() const { return "127.0.0.1:" + std::to_string(port_); }

void FakePrinter::SetMode(Mode m) {
  std::unique_lock<std::mutex> lock(mu_);
  mode_ = m;
  // The acceptor thread swaps the socket; the new mode holds once it has.
  cv_.wait_for(lock, std::chrono::seconds(5), [&] { return stopping_ || socket_ == SocketFor(m); });
}

void FakePrinter::SetCloseAfterBytes(size_t n) { Set(close_after_, n); }
void FakePrinter::SetPaperOut(bool on) { Set(paper_out_, on); }
void FakePrinter::SetPaused(bool on) { Set(paused_, on); }
void FakePrinter::SetHeadOpen(bool on) { Set(head_open_, on); }
void FakePrinter::SetLabelLengthDots(int dots) { Set(label_length_dots_, dots); }
void FakePrinter::SetAnswerStatus(bool on) { Set(answer_status_, on); }

std::vector<FakePrinter::Job> FakePrinter::Jobs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return jobs_;
}
size_t FakePrinter::JobCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return jobs_.size();
}
// Woken by the notify in Serve after each filed connection; with n of 0 it returns true at once.
bool FakePrinter::WaitForJobs(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return jobs_.size() >= n; });
}
int FakePrinter::StatusQueries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_queries_;
}
int FakePrinter::Served() const {
  std::lock_guard<std::mutex> lock(mu_);
  return served_;
}
int FakePrinter::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

// The flags are read under mu_, so both formatted lines describe one state; the third line is
// fixed.
std::string FakePrinter::HostStatusAnswer() const {
  std::lock_guard<std::mutex> lock(mu_);
  char line1[96], line2[96];
  std::snprintf(line1, sizeof line1, "\x02" "030,%d,%d,%04d,000,0,0,0,000,0,0,0\x03\r\n", paper_out_ ? 1 : 0,
                paused_ ? 1 : 0, label_length_dots_);
  std::snprintf(line2, sizeof line2, "\x02" "000,0,%d,0,0,2,6,0,00000000,1,000\x03\r\n", head_open_ ? 1 : 0);
  return std::string(line1) + line2 + "\x02" "1234,0\x03\r\n";
}

// stopping_ is set before the acceptor is joined, so the acceptor returns within one slice and
// starts no new connection threads. The list is swapped out only after that join, so it cannot
// race with emplace_back.
void FakePrinter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    threads.swap(conn_threads_);
  }
  for (auto& t : threads) t.join();
  // Closed last, after the acceptor thread that owns it has exited.
  net::Close(listen_fd_);
  listen_fd_ = net::kNoSocket;
}

void FakePrinter::AcceptLoop() {
  for (;;) {
    Socket want;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The lifetime deadline acts as a stop from inside: open connections see stopping_ and end,
      // but their threads are still joined only by Stop.
      if (Clock::now() >= deadline_) stopping_ = true;
      if (stopping_) return;
      want = SocketFor(mode_);
      // kNone means the socket already matches, so the socket is not reopened on every slice.
      if (want == socket_) want = Socket::kNone;
    }
    if (want != Socket::kNone) Reopen(want);
    // Waits at most one slice, so the loop keeps rechecking stopping_, the deadline and mode_.
    if (!net::WaitReadable(listen_fd_, static_cast<int>(kSlice.count()))) continue;
    net::Socket fd = net::Accept(listen_fd_);
    if (fd == net::kNoSocket) continue;
    std::lock_guard<std::mutex> lock(mu_);
    connections_++;
    // connections_ counts every accepted connection, whether or not bytes arrive; the thread is
    // stored under mu_ so Stop can collect it.
    conn_threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FakePrinter::Serve(net::Socket fd) {
  Mode mode;
  size_t close_after;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The mode is fixed when the connection starts: a later SetMode affects only new connections,
    // apart from the stall check below.
    mode = mode_;
    close_after = close_after_;
  }
  std::string got;
  size_t scanned = 0;
  auto last_activity = Clock::now();
  bool complete = true;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) break;
    }
    // A stalled connection also ends here after idle_limit, since its last_activity never moves.
    if (Clock::now() - last_activity > opts_.idle_limit) break;
    if (mode == Mode::kStall) {
      // Switched off: what the stalled printer held is lost with its connections.
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Only a switch to kRefuse ends a stalled connection early; other mode changes leave it
        // stalled.
        if (mode_ == Mode::kRefuse) break;
      }
      std::this_thread::sleep_for(kSlice);
      continue;
    }
    if (!net::WaitReadable(fd, static_cast<int>(kSlice.count()))) continue;
    char buf[65536];
    size_t want = sizeof buf;
    // Reads no more than the bytes still allowed: with close_after 100 and 60 bytes received, want
    // is 40, and once 100 are in, want is 0.
    if (mode == Mode::kCloseAfter) want = std::min(want, close_after - std::min(close_after, got.size()));
    size_t n = 0;
    net::Io io = want == 0 ? net::Io::kClosed : net::Receive(fd, buf, want, n);
    if (io == net::Io::kAgain) continue;
    // In kCloseAfter with want 0 the loop falls through with n of 0, and the check below resets
    // the connection; with close_after 0 this happens the first time the socket is readable.
    if (io != net::Io::kData && !(mode == Mode::kCloseAfter && want == 0)) {  // end of data (or a dead client)
      // In kResetAtEnd the client's orderly close is answered with a reset instead of a close.
      if (io == net::Io::kClosed && mode == Mode::kResetAtEnd) net::ResetOnClose(fd);
      break;
    }
    got.append(buf, n);
    last_activity = Clock::now();
    if (mode == Mode::kCloseAfter && got.size() >= close_after) {
      net::ResetOnClose(fd);  // as a printer that gave up on the job
      complete = false;
      break;
    }
    // The search restarts two bytes before scanned, so a "~HS" split across two reads is still
    // found. Setting scanned past each match means each query is answered only once.
    for (size_t at; (at = got.find(kStatusQuery, scanned > 2 ? scanned - 2 : 0)) != std::string::npos;) {
      scanned = at + 3;
      bool answer;
      {
        std::lock_guard<std::mutex> lock(mu_);
        answer = answer_status_;
      }
      if (answer) {
        std::string a = HostStatusAnswer();
        (void)net::SendAll(fd, a.data(), a.size());
      }
    }
    scanned = std::max(scanned, got.size());
  }
  // A stalled connection never records anything. An empty connection is neither a job nor a status
  // query, but it still counts as served.
  if (mode != Mode::kStall && !got.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    if (got == kStatusQuery) {
      status_queries_++;
    } else {
      // A status query after the label asks whether the label was taken; it is not printed.
      if (got.size() > kStatusQuery.size() && got.ends_with(kStatusQuery)) got.resize(got.size() - kStatusQuery.size());
      jobs_.push_back(Job{got, Clock::now(), complete});
    }
    cv_.notify_all();
  }
  net::Close(fd);
  std::lock_guard<std::mutex> lock(mu_);
  // Counted after the job is filed and the socket is closed, so once Served() reaches a count, the
  // jobs of those connections are visible.
  served_++;
}

}  // namespace fakes
