#pragma once
// An answer that is not ready yet (a long poll). The handler returns at once with one of these in
// `Response::later`; the server then waits on its own I/O threads, holding no worker thread, until
// the producer wakes it, the deadline passes, the client goes away (then nothing is answered) or
// the server shuts down. After a wake-up it asks for the answer again on a worker thread.
//
// Owner: the server while it waits; producers reach it through a `LongPollGroup`, which holds it
// weakly, so a finished poll simply disappears from the group. Thread-safety: every method may be
// called from any thread; `Ask` is called by the server one call at a time. Lifetime: the answer
// function may hold whatever it needs; it is released with the poll.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "http/message.h"

namespace http {

class LongPoll {
 public:
  // Builds the answer. `final` false (after a wake-up): none means keep waiting. `final` true (the
  // deadline passed or the server is stopping): the answer to give now.
  using Answer = std::function<std::optional<Response>(bool final)>;

  LongPoll(std::chrono::steady_clock::time_point deadline, Answer answer)
      : deadline_(deadline), answer_(std::move(answer)) {}

  // Producer side: something new happened; the server asks for the answer again.
  void Wake();

  // Server side.
  std::chrono::steady_clock::time_point Deadline() const { return deadline_; }
  std::optional<Response> Ask(bool final);
  // `fn` runs at every later `Wake`, and at once when a wake came before it was set. Empty: none.
  void SetWaker(std::function<void()> fn);

 private:
  const std::chrono::steady_clock::time_point deadline_;
  const Answer answer_;
  std::mutex mu_;
  bool woken_ = false;            // guarded by mu_: a wake that came before the waker
  std::function<void()> waker_;   // guarded by mu_
};

// The polls waiting for one kind of news (for example the USB monitor's events).
class LongPollGroup {
 public:
  void Add(const std::shared_ptr<LongPoll>& poll);
  // Wakes every poll still waiting and forgets the finished ones.
  void WakeAll();
  // The polls still waiting.
  size_t Waiting();

 private:
  void PruneLocked();
  std::mutex mu_;
  std::vector<std::weak_ptr<LongPoll>> polls_;  // guarded by mu_
};

}  // namespace http
