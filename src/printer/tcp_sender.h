#pragma once
// The raw TCP transport: a network printer at host:port takes the job's bytes on a plain
// connection and answers the host status query on another.
//
// What a delivery can know: a printer that is off or unreachable (not ready, nothing sent); a
// printer that takes part of the job then resets or closes (ordinary error); a printer whose TCP
// never acknowledges the whole job within `write_timeout` (ordinary error); and, after the end of
// the data, a printer that read everything and closed. What it cannot know: whether the printer's
// firmware parsed and printed the label once its TCP acknowledged the bytes (a jam, bad ZPL or a
// pause after that point is invisible), nor whether a printer that keeps the connection open
// past `drain_grace` ever read what its TCP acknowledged.
//
// Owner: the agent builds one and shares it. Thread-safety: every method may be called from any
// thread; `mu_` guards the miss map only and is never held during I/O.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "printer/sender.h"
#include "printer/timing.h"

namespace printer {

class TCPConn;

class TCPSender : public Sender {
 public:
  explicit TCPSender(const Timing& timing = {});

  // Connects and asks "~HS". Unreachable: not ready. A printer reporting a problem (paper out,
  // head open, paused...): not ready with its status. No usable answer: ready with `known` false;
  // after two such answers in a row the address is only tested for reachability, until
  // `status_retry_after` has passed, when it is asked once more.
  CheckResult Check(std::stop_token stop, std::string_view address) override;

  // Up to three connection attempts (not ready when all fail), then writes every byte, ends the
  // data and waits for the printer to take it (see the header comment). No warning on success.
  common::Result<std::string> Send(std::stop_token stop, std::string_view address, std::string_view data) override;

 private:
  struct Misses {
    int count = 0;
    std::chrono::steady_clock::time_point since{};  // when `count` reached two
  };
  common::Result<TCPConn> Dial(std::stop_token stop, std::string_view address);
  bool ShouldAskStatus(const std::string& address);
  void CountAnswer(const std::string& address, bool known);

  const Timing timing_;
  std::mutex mu_;
  std::map<std::string, Misses, std::less<>> misses_;  // guarded by mu_
};

}  // namespace printer
