#pragma once
// Turns SIGINT and SIGTERM into a stop request.
//
// Construct it in main before any other thread starts: it blocks both signals for the whole
// process and waits for them on its own thread, which it joins on destruction. Later signals are
// ignored (a second Ctrl+C does not kill the agent mid-shutdown).

#include <atomic>
#include <stop_token>
#include <thread>

namespace agent {

class InterruptStop {
 public:
  InterruptStop();
  ~InterruptStop();
  InterruptStop(const InterruptStop&) = delete;
  InterruptStop& operator=(const InterruptStop&) = delete;

  std::stop_token Token() const { return source_.get_token(); }
  std::stop_source& Source() { return source_; }

 private:
  std::stop_source source_;
  std::atomic<bool> done_{false};
  std::thread waiter_;
};

}  // namespace agent
