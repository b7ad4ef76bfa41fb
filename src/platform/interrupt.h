#pragma once
// Turns the system's requests to end the program into a stop request: SIGINT and SIGTERM on
// Linux; Ctrl+C, Ctrl+Break, closing the console window and the system's shutdown on Windows.
//
// Construct it in main before any other thread starts (on Linux it blocks both signals for the
// whole process and waits for them on a thread of its own, joined on destruction). Later requests
// are ignored: a second Ctrl+C does not kill the program mid-shutdown. On Windows a close or a
// shutdown leaves the program the time the system allows to finish its shutdown and return.

#include <stop_token>
#include <thread>

namespace platform {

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
  std::jthread waiter_;  // Linux: the signal wait
};

}  // namespace platform
