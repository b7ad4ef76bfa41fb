/*
 * Blocks SIGINT and SIGTERM for the process and waits for them on a thread of its own, which turns
 * either into a stop request; the destructor stops that thread, wakes it with SIGUSR1 and joins
 * it.
 */
#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace platform {

InterruptStop::InterruptStop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);  // only sent by the destructor, to end the wait at once
  // Threads inherit this mask, so a thread started before this could still receive these signals.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::jthread([this, set](std::stop_token done) {
    timespec slice{1, 0};
    while (!done.stop_requested()) {
      int sig = sigtimedwait(&set, nullptr, &slice);
      if (sig == SIGINT || sig == SIGTERM) source_.request_stop();
    }
  });
}

InterruptStop::~InterruptStop() {
  if (waiter_.joinable()) {
    waiter_.request_stop();
    pthread_kill(waiter_.native_handle(), SIGUSR1);
    waiter_.join();
  }
}

}  // namespace platform
