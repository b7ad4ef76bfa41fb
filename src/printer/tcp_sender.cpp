/*
 * Carries out a raw TCP delivery and a readiness check per printer address, with per-address
 * memory in `misses_` guarded by `mu_`. `Check` may reuse the answer kept by the last `Send`;
 * otherwise it dials and, unless two misses in a row turned asking off, writes the host status
 * query and parses up to three lines of answer. `Send` dials up to three times and writes the job.
 * For a printer that has answered before, it then appends the query and waits for every answer the
 * job owes; for any other printer it waits for the printer's close. The lock is held only inside
 * the small bookkeeping helpers, never around socket I/O.
 */
#include "printer/tcp_sender.h"

#include "common/text.h"
#include "common/wake.h"
#include "printer/host_status.h"
#include "printer/tcp_conn.h"

namespace printer {

namespace {
using Clock = std::chrono::steady_clock;

int CountLF(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Lines of one host status answer.
constexpr int kStatusLines = 3;

// The status queries a job holds itself: the printer answers each before it reads on.
int CountQueries(std::string_view data) {
  // Counts non-overlapping matches, resuming the search just past each one. A job holding one
  // query inside a field counts 1, so `Send` waits for 3 * (1 + 1) = 6 lines.
  int n = 0;
  for (size_t at = data.find(kHostStatusQuery); at != std::string_view::npos;
       at = data.find(kHostStatusQuery, at + kHostStatusQuery.size()))
    n++;
  return n;
}

// The last host status answer of `s` (its last three lines).
std::string_view LastAnswer(std::string_view s) {
  // Walks back from the end and stops just after the fourth newline from the end. For
  // "a\nb\nc\nd\ne\nf\n" that leaves "d\ne\nf\n". With three newlines or fewer, the whole string
  // is kept.
  size_t at = s.size();
  for (int lf = 0; at > 0; at--) {
    if (s[at - 1] == '\n' && ++lf > kStatusLines) break;
  }
  return s.substr(at);
}

// The readiness a host status answer gives.
CheckResult Judged(Status st) {
  // An empty problem text means ready; the status is returned either way, so a not-ready answer
  // still carries it.
  std::string problem = Problem(st);
  if (!problem.empty()) return {st, NotReadyError(std::move(problem))};
  return {st, std::nullopt};
}
}  // namespace

// Normalizing here means a timing built with zero fields never gives a zero deadline or slice.
TCPSender::TCPSender(const Timing& timing) : timing_(timing.Normalized()) {}

common::Result<TCPConn> TCPSender::Dial(std::stop_token stop, std::string_view address) {
  auto conn = TCPConn::Dial(stop, address, timing_.dial_timeout, timing_.io_slice);
  // A stop keeps `ErrCanceled` so callers can tell it apart; every other dial failure becomes the
  // same not-ready text, and the system's message is dropped.
  if (!conn) {
    if (common::Is(conn.error(), ErrCanceled)) return common::Fail(conn.error());
    return common::Fail(
        NotReadyError(fmt::format("impressora {} inacessível (desligada, cabo ou IP incorreto?)", address)));
  }
  return conn;
}

bool TCPSender::ShouldAskStatus(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = misses_.find(address);
  // Asks for an unknown address, for one with fewer than two misses in a row, and for one that has
  // answered in this run.
  if (it == misses_.end() || it->second.count < 2 || it->second.answered) return true;
  // With `status_retry_after` at 300 s and the second miss at t=0, checks before t=300 s only
  // dial. A further miss moves `since` again (see `CountAnswer`).
  return Clock::now() - it->second.since >= timing_.status_retry_after;
}

void TCPSender::CountAnswer(const std::string& address, bool known) {
  std::lock_guard<std::mutex> lock(mu_);
  Misses& m = misses_[address];
  if (known) {
    // A known answer replaces the whole entry: the miss count, `since` and any kept after-job
    // answer are cleared too.
    m = Misses{.answered = true};
    return;
  }
  m.count++;
  // Each miss from the second on restarts the retry period.
  if (m.count >= 2) m.since = Clock::now();
}

bool TCPSender::AnswersStatus(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = misses_.find(address);
  return it != misses_.end() && it->second.answered;
}

common::Error TCPSender::Unconfirmed(std::string_view address) const {
  return UntakenError(fmt::format("a impressora {} não confirmou o recebimento em {} (travada ou sem ler os dados?)",
                                  address, common::FormatDuration(timing_.write_timeout)));
}

void TCPSender::KeepAnswerAfterJob(const std::string& address, const Status& st) {
  std::lock_guard<std::mutex> lock(mu_);
  Misses& m = misses_[address];
  m.after_job = st;
  m.after_job_at = Clock::now();
}

std::optional<Status> TCPSender::TakeAnswerAfterJob(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = misses_.find(address);
  if (it == misses_.end() || !it->second.after_job) return std::nullopt;
  // Cleared before the age test, so a stale answer is dropped as well and never stands for a
  // second check.
  std::optional<Status> st = std::exchange(it->second.after_job, std::nullopt);
  // With `status_reuse` at 1000 ms, an answer kept 1.2 s ago is discarded and the printer is asked
  // afresh.
  if (Clock::now() - it->second.after_job_at > timing_.status_reuse) return std::nullopt;
  return st;
}

CheckResult TCPSender::Check(std::stop_token stop, std::string_view address) {
  const std::string addr(address);
  if (auto st = TakeAnswerAfterJob(addr)) return Judged(*st);
  // Decided before dialing, so the reachability test happens whether or not the status is asked.
  const bool ask = ShouldAskStatus(addr);
  auto conn = Dial(stop, address);
  if (!conn) return {Status{}, conn.error()};
  // Not asking gives a default result: ready, with an unknown status.
  if (!ask) return {};

  const auto deadline = Clock::now() + timing_.status_timeout;
  size_t written = 0;
  // A failed write of the query also yields ready and unknown, and no miss is counted.
  if (!conn->WriteAll(stop, kHostStatusQuery, deadline, written)) return {};
  std::string answer;
  // The read's outcome is ignored; whatever arrived is parsed, and a short or empty answer parses
  // as unknown.
  conn->ReadUntil(stop, answer, 256, deadline, [](const std::string& s) { return CountLF(s) >= 3; });
  if (stop.stop_requested()) return {Status{}, ErrCanceled};

  Status st = ParseHostStatus(answer);
  // A printer that answered before and now says nothing has stopped reading: a job sent to it
  // would only sit in its buffers.
  if (!st.known && AnswersStatus(addr)) {
    return {st, NotReadyError(fmt::format("a impressora {} parou de responder (travada?)", address))};
  }
  CountAnswer(addr, st.known);
  return Judged(st);
}

common::Result<std::string> TCPSender::Send(std::stop_token stop, std::string_view address, std::string_view data) {
  std::optional<TCPConn> conn;
  common::Error last("");
  for (int attempt = 0; attempt < 3 && !conn; attempt++) {
    auto c = Dial(stop, address);
    if (c) {
      conn.emplace(std::move(*c));
      break;
    }
    last = c.error();
    // A stop during the pause after a failed attempt (the last attempt included) ends with
    // `ErrCanceled`.
    if (common::Is(last, ErrCanceled) || !common::SleepFor(stop, timing_.dial_retry_pause)) {
      return common::Fail(ErrCanceled);
    }
  }
  // All three attempts failed: `last` holds the not-ready unreachable error from `Dial`.
  if (!conn) return common::Fail(last);

  // A delivery given up on is cut with a reset: a printer that wakes up later must not print the
  // abandoned copy beside the retry's.
  auto fail = [&](const common::Error& cause) {
    conn->Abort();
    return common::Fail(common::Error::Wrap(cause, fmt::format("erro ao enviar ZPL a {}", address)));
  };
  // One deadline covers the write, the query and the wait for the answer or close.
  const auto deadline = Clock::now() + timing_.write_timeout;
  size_t written = 0;
  if (auto w = conn->WriteAll(stop, data, deadline, written); !w) return fail(w.error());
  if (written < data.size()) {
    // A short count without an error is returned as-is, without the "erro ao enviar ZPL" prefix
    // that `fail` adds.
    conn->Abort();
    return common::Failf("envio parcial a {}: {}/{} bytes", address, written, data.size());
  }

  if (AnswersStatus(std::string(address))) {
    // The printer answers the status query once it has read every byte before it.
    if (auto w = conn->WriteAll(stop, kHostStatusQuery, deadline, written); !w) return fail(w.error());
    // A job with no query of its own waits for 3 lines.
    const int lines = kStatusLines * (1 + CountQueries(data));
    std::string answer, detail;
    switch (conn->ReadUntil(stop, answer, 4096, deadline, [&](const std::string& s) { return CountLF(s) >= lines; },
                            &detail)) {
      case TCPConn::Read::kDone: {
        conn->ShutdownWrite();
        // Answers to queries inside the job come first; only the last one describes the printer
        // after the job.
        Status st = ParseHostStatus(LastAnswer(answer));
        if (st.known) KeepAnswerAfterJob(std::string(address), st);
        return std::string();
      }
      case TCPConn::Read::kCanceled:
        return fail(ErrCanceled);
      case TCPConn::Read::kReset:
        return fail(common::Error(
            fmt::format("a impressora interrompeu a conexão antes de confirmar o recebimento ({})", detail)));
      // Like a timed-out close, this is reported as not ready (untaken) rather than wrapped by
      // `fail`.
      case TCPConn::Read::kTimedOut:
        conn->Abort();
        return common::Fail(Unconfirmed(address));
      case TCPConn::Read::kClosed:
        break;  // closed without answering: judged by the close, as for a printer that never answers
    }
  }
  // The FIN marks the end of the data, which a printer that never answers needs before it closes.
  conn->ShutdownWrite();
  int unacked = 0;
  std::string detail;
  switch (conn->AwaitClose(stop, deadline, unacked, detail)) {
    case TCPConn::Drain::kDelivered:
      return std::string();
    case TCPConn::Drain::kCanceled:
      return fail(ErrCanceled);
    case TCPConn::Drain::kReset:
      return fail(common::Error(fmt::format("a impressora interrompeu a conexão ({})", detail)));
    case TCPConn::Drain::kClosedEarly:
      // `unacked` is the count of bytes the printer's TCP had not acknowledged when it closed.
      return fail(common::Error(fmt::format("a impressora fechou a conexão antes de receber tudo ({} de {} bytes pendentes)",
                                            unacked, data.size())));
    case TCPConn::Drain::kTimedOut:
      break;
  }
  conn->Abort();
  return common::Fail(Unconfirmed(address));
}

}  // namespace printer
