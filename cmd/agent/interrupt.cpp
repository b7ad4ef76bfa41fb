/*
 * Blocks SIGINT, SIGTERM and SIGUSR1 before other threads start, so they inherit the mask. A
 * dedicated thread waits for these signals and turns the first two into a stop request, and the
 * destructor wakes that thread and joins it.
 */
#include "interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace agent {

InterruptStop::InterruptStop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);  // only sent by the destructor, to end the wait at once
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::thread([this, set] {
    // The one-second slice lets the loop see done_ even if SIGUSR1 never arrives.
    timespec slice{1, 0};
    while (!done_.load()) {
      int sig = sigtimedwait(&set, nullptr, &slice);
      if (sig == SIGINT || sig == SIGTERM) source_.request_stop();
    }
  });
}

InterruptStop::~InterruptStop() {
  done_ = true;
  if (waiter_.joinable()) {
    pthread_kill(waiter_.native_handle(), SIGUSR1);
    waiter_.join();
  }
}

}  // namespace agent
