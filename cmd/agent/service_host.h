#pragma once
// The service mode: the agent run under the service manager, with its log in the log folder.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "agent_config.h"
#include "run_agent.h"
#include "common/rotating_log.h"
#include "common/error.h"
#include "platform/services.h"
#include "platform/system.h"

namespace agent {

struct ServiceTiming {
  std::chrono::milliseconds stopWait{20000};  // how long a stop request waits for the agent
  // A system shutdown gives the services about 5 s in all: the agent's wait, and the server's
  // grace within it, so the tasks and the store's checkpoint still fit.
  std::chrono::milliseconds shutdownWait{4500};
  std::chrono::milliseconds shutdownGrace{2000};
  std::chrono::milliseconds serverGrace{10000};  // the server's grace at any other stop
};

// The service handler: runs the agent on a task of its own, reports the service states and stops
// the agent when the service manager asks.
class AgentService final : public platform::ServiceHandler {
 public:
  // The agent's run; it calls the hooks' `serving` once it accepts connections and reads their
  // `serverGrace` once stopped.
  using RunFn = std::function<common::Status(std::stop_token, const RunHooks& hooks)>;
  // `reopenScreen` answers the service's own request (platform::ScmSendUserControl), which an
  // elevated installer sends so the kiosk screen opens as the signed-in user, never with its own
  // administrator token; it runs on the handler's thread while the service is Running.
  explicit AgentService(RunFn run, ServiceTiming timing = {}, std::function<void()> reopenScreen = {});

  void Control(platform::ServiceControl c) override;
  // Reports Running only once the agent serves. A stop waits stopWait for the agent; a system
  // shutdown (shutdown or preshutdown) shutdownWait, with the server's grace cut to
  // shutdownGrace. Exit code 0 after a stop request (whether or not the agent ended in time) or a
  // clean end of the agent; 1 when the agent ended with an error.
  int Execute(platform::ServiceStatusSink& status) override;
  // Whether the agent's task has ended (false after a stop that timed out).
  bool AgentEnded() const;

 private:
  struct State;
  RunFn run_;
  ServiceTiming timing_;
  std::function<void()> reopenScreen_;
  std::shared_ptr<State> state_;
};

// The service log (the log folder's "agent.log", 5 MiB, one older generation) as the standard
// logger's output while it lives; nothing changes when it cannot be opened.
class ServiceLog {
 public:
  explicit ServiceLog(platform::System& sys);
  ~ServiceLog();
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;
  void Close();

 private:
  std::shared_ptr<common::RotatingLog> file_;
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

// The update guard's process (see updater/guard.h), logging to the service log; its exit status.
int RunUpdateGuard(platform::System& sys, const std::string& version, const std::string& healthURL);

// Entry of the service mode. Refuses to run when the service manager did not start the process.
// `interrupt` (the process's termination signals) stops the service in order, as a stop request.
// When the agent did not end in time after a stop, the process ends here (log flushed and closed)
// without running static destructors under its live tasks.
common::Status RunAsService(std::stop_token interrupt, const AgentConfig& cfg, platform::System& sys);

}  // namespace agent
