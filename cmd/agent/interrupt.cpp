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
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::thread([this, set] {
    timespec slice{0, 200 * 1000 * 1000};
    while (!done_.load()) {
      int sig = sigtimedwait(&set, nullptr, &slice);
      if (sig == SIGINT || sig == SIGTERM) source_.request_stop();
    }
  });
}

InterruptStop::~InterruptStop() {
  done_ = true;
  if (waiter_.joinable()) waiter_.join();
}

}  // namespace agent
