#pragma once
// The raw TCP transport: a network printer at host:port takes the job's bytes on a plain
// connection and answers the host status query on another.
//
// A job counts as delivered only once the printer has been seen taking it, never because its
// TCP acknowledged the bytes (a hung printer's stack still does):
//  - a printer that answered "~HS" in this run is asked "~HS" again after the job, on the same
//    connection, and the job is taken when the answer comes (the printer answers once it has read
//    every byte before the query);
//  - any other printer (one that never answers "~HS", such as an EPL2 printer) has taken the job
//    when it closes the connection after the peer's TCP acknowledged every byte.
// Within `write_timeout` of the start: no answer and no close is not ready (the connection is cut
// with a reset so the copy is not printed beside the retry's, and the job waits without spending
// an attempt); a reset or an early close is an ordinary error (the printer read part of the job
// at most). What it cannot know: whether the printer's firmware printed a label it read (a jam
// or bad ZPL after that point is invisible).
//
// Owner: the agent builds one and shares it. Thread-safety: every method may be called from any
// thread; `mu_` guards the miss map only and is never held during I/O.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "printer/sender.h"
#include "printer/timing.h"

namespace printer {

class TCPConn;

class TCPSender : public Sender {
 public:
  explicit TCPSender(const Timing& timing = {});

  // Connects and asks "~HS" (or takes the answer that confirmed the job just delivered, when it is
  // younger than `status_reuse`: one connection per badge in a rush). Unreachable: not ready. A printer reporting a problem (paper out,
  // head open, paused...): not ready with its status. No usable answer from a printer that
  // answered before in this run: not ready (it stopped reading). No usable answer otherwise:
  // ready with `known` false; after two such answers in a row the address is only tested for
  // reachability, until `status_retry_after` has passed, when it is asked once more.
  CheckResult Check(std::stop_token stop, std::string_view address) override;

  // Up to three connection attempts (not ready when all fail), then writes every byte and waits
  // until the printer is seen taking it (see the header comment). No warning on success.
  common::Result<std::string> Send(std::stop_token stop, std::string_view address, std::string_view data) override;

 private:
  // What the sender knows of one address.
  struct Misses {
    int count = 0;  // status queries in a row without a usable answer
    std::chrono::steady_clock::time_point since{};  // when `count` reached two
    bool answered = false;  // the printer answered "~HS" in this run: it speaks the query
    // The answer that confirmed the last job, for the next check (used once; see `status_reuse`).
    std::optional<Status> after_job;
    std::chrono::steady_clock::time_point after_job_at{};
  };
  common::Result<TCPConn> Dial(std::stop_token stop, std::string_view address);
  bool ShouldAskStatus(const std::string& address);
  void CountAnswer(const std::string& address, bool known);
  bool AnswersStatus(const std::string& address);
  // Keeps the answer that confirmed a job / takes it for a check when it is recent enough.
  void KeepAnswerAfterJob(const std::string& address, const Status& st);
  std::optional<Status> TakeAnswerAfterJob(const std::string& address);
  // The not-ready error of a job the printer was not seen taking in time.
  common::Error Unconfirmed(std::string_view address) const;

  const Timing timing_;
  std::mutex mu_;
  std::map<std::string, Misses, std::less<>> misses_;  // guarded by mu_
};

}  // namespace printer
