#pragma once
// A stop token that fires when the caller's does or when a time limit passes, whichever is first:
// how a request bounds the cloud calls and printer probes it makes.
//
// Owner: the handler that makes it, on its own stack. Thread-safety: `token` may be used from any
// thread while the object lives. Lifetime: the destructor stops and joins its timer.

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "common/stop_wait.h"

namespace api {

class StopWithin {
 public:
  StopWithin(std::stop_token parent, std::chrono::steady_clock::time_point until)
      : follow_(std::move(parent), [this] { source_.request_stop(); }),
        timer_([this, until](std::stop_token done) {
          if (common::SleepUntil(done, until)) source_.request_stop();
        }) {}
  StopWithin(std::stop_token parent, std::chrono::milliseconds limit)
      : StopWithin(std::move(parent), std::chrono::steady_clock::now() + limit) {}
  StopWithin(const StopWithin&) = delete;
  StopWithin& operator=(const StopWithin&) = delete;

  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::stop_callback<std::function<void()>> follow_;
  std::jthread timer_;
};

}  // namespace api
