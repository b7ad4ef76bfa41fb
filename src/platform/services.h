#pragma once
// The service manager (client side) and the service host (the side of a process it started).
//
// Every call needs administrator rights (code 5 otherwise). Codes the callers branch on: 1060 no
// such service, 1072 marked for deletion, 1073 already exists.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace platform {

enum class ServiceState : int { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };

struct ServiceStatus {
  int state = 1;     // ServiceState, or another Windows state number
  int pid = 0;       // 0 when not running
  int exitCode = 0;  // the last run's exit code
};

struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::string description;
  std::string commandLine;  // the program and its arguments, quoted by the Windows rules
  bool autoStart = true;
};

struct FailureActions {
  std::vector<std::chrono::seconds> restartDelays;  // first, second, later failures
  std::chrono::seconds resetAfter{0};               // failure count reset after this long
  bool nonCrashFailures = false;                    // a stop with a non-zero exit code counts
};

// Connects to the service manager (checks that it can be reached with full access).
common::Status ScmConnect();
common::Result<ServiceStatus> ScmQuery(std::string_view name);
common::Status ScmCreate(const ServiceConfig& cfg);
common::Status ScmSetFailureActions(std::string_view name, const FailureActions& fa);
common::Status ScmStart(std::string_view name);
common::Status ScmStop(std::string_view name);
common::Status ScmDelete(std::string_view name);
// Sends a running service the one request of its own that this system defines (Windows: the
// user-defined control code kUserControlCode); the service's handler gets kUserDefined. Code 1062
// when it does not run, 1061 when it cannot take requests yet (starting or stopping).
common::Status ScmSendUserControl(std::string_view name);
inline constexpr int kUserControlCode = 128;  // the first of Windows' user-defined codes (128 to 255)
// The programs that carry out a restart asked for later, in the order they are tried.
enum class RestartWay {
  kPowerShell,          // Restart-Service, after a pause
  kCommandInterpreter,  // net stop, then net start, after a pause
};
// Asks for the service to be restarted after `delay` (a stop, then a start) by a program of its
// own, so it is carried out even when the asking process has ended meanwhile. The error is that
// the program could not be started: whether it did its work shows only in the service (a new
// process). The Linux stand-in's manager carries out either way itself.
common::Status ScmRestartLater(std::string_view name, std::chrono::milliseconds delay, RestartWay way);

// ---- Service host ----

// kShutdown and kPreshutdown come only from the system shutting down, which waits a few seconds at
// most (preshutdown comes first, to a service that accepts it).
// kUserDefined is the request ScmSendUserControl sends.
enum class ServiceControl { kStop, kShutdown, kPreshutdown, kInterrogate, kUserDefined, kOther };

class ServiceStatusSink {
 public:
  virtual ~ServiceStatusSink() = default;
  // Reports a state; Running accepts Stop, Shutdown and Preshutdown.
  virtual void Report(ServiceState state) = 0;
};

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  // A change request, delivered on the host's own thread; must not block.
  virtual void Control(ServiceControl c) = 0;
  // The service's work, on the calling thread; returns the exit code reported with Stopped.
  virtual int Execute(ServiceStatusSink& status) = 0;
};

// Runs the handler as the service `name` of the service manager that started this process; returns
// once Stopped was reported. The error is that of reaching the service manager.
common::Status RunServiceHost(std::string_view name, ServiceHandler& handler);

}  // namespace platform
