#pragma once
// The restart of the service after an update, asked of the service manager by a program of its
// own, the ways in turn (PowerShell's Restart-Service, then the command interpreter's net stop and
// net start). A way that cannot be started gives way to the next at once. A way that started but
// has not restarted the service within the check gives way to the next too: a program that
// starts and does nothing (wine's powershell.exe runs no command; a policy that blocks scripts)
// would otherwise leave the old program running for good.
//
// Thread-safety: one thread at a time.

#include <chrono>
#include <functional>
#include <stop_token>

#include "common/error.h"
#include "platform/services.h"

namespace updater {

class ServiceRestart {
 public:
  using RequestFn = std::function<common::Status(platform::RestartWay)>;
  // `check`: how long a started way has to restart the service, its pause included.
  ServiceRestart(RequestFn request, std::chrono::milliseconds check);

  // Asks through the next way that starts; false when none is left.
  bool AskNext();
  // After AskNext: waits for the restart, asking through the next way each time a check runs
  // out. True when it came (`stop` was requested, or `restarted` holds), false when every way
  // was tried without it.
  bool Await(std::stop_token stop, const std::function<bool()>& restarted = {});

 private:
  RequestFn request_;
  std::chrono::milliseconds check_;
  size_t next_ = 0;    // the next way to try
  bool asked_ = false;  // the last AskNext started a way
};

}  // namespace updater
