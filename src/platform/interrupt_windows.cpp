#include <windows.h>

#include <mutex>

#include "platform/interrupt.h"

namespace platform {
namespace {

// The system runs the console handler on a thread of its own, which may still be running when
// the InterruptStop is gone: what the handler touches lives for the whole process.
struct Shared {
  std::mutex mu;
  std::stop_source* target = nullptr;  // guarded by mu; the live InterruptStop's source
};

Shared& State() {
  static Shared* s = new Shared();
  return *s;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  // A user's log-off ends that user's programs, not this one: only a service is told of it.
  if (type == CTRL_LOGOFF_EVENT) return TRUE;
  {
    std::lock_guard<std::mutex> lock(State().mu);
    if (State().target != nullptr) State().target->request_stop();
  }
  switch (type) {
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as the handler returns: holding this thread lets the
      // program finish its shutdown and return from main, within the time the system grants.
      Sleep(INFINITE);
      return TRUE;
    default:  // Ctrl+C, Ctrl+Break
      return TRUE;
  }
}

}  // namespace

InterruptStop::InterruptStop() {
  {
    std::lock_guard<std::mutex> lock(State().mu);
    State().target = &source_;
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptStop::~InterruptStop() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard<std::mutex> lock(State().mu);
  State().target = nullptr;
}

}  // namespace platform
