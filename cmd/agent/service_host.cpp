#include "service_host.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>

#include "common/env.h"
#include "common/log.h"
#include "common/rotating_log.h"
#include "common/text.h"
#include "http/server.h"
#include "installer/kiosk_screen.h"
#include "installer/paths.h"
#include "run_agent.h"
#include "updater/guard.h"

namespace agent {

constexpr int64_t kServiceLogMax = 5 * 1024 * 1024;
constexpr const char* kServiceName = "QuilloraAgent";

// Shared with the agent's task, which may outlive the handler after a stop that timed out.
struct AgentService::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<platform::ServiceControl> controls;  // guarded by mu
  std::optional<common::Status> result;           // guarded by mu
  bool serving = false;                           // guarded by mu
  bool systemShutdown = false;                    // guarded by mu; set before the stop request
  std::stop_source stop;
};

AgentService::AgentService(RunFn run, ServiceTiming timing, std::function<void()> reopenScreen)
    : run_(std::move(run)), timing_(timing), reopenScreen_(std::move(reopenScreen)), state_(std::make_shared<State>()) {}

void AgentService::Control(platform::ServiceControl c) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->controls.push_back(c);
  }
  state_->cv.notify_all();
}

bool AgentService::AgentEnded() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->result.has_value();
}

int AgentService::Execute(platform::ServiceStatusSink& status) {
  using platform::ServiceControl;
  using platform::ServiceState;
  status.Report(ServiceState::kStartPending);
  // The task never blocks on handing over its result, even once nobody waits for it.
  std::thread([state = state_, run = run_, timing = timing_] {
    RunHooks hooks;
    hooks.serving = [state] {
      {
        std::lock_guard<std::mutex> lock(state->mu);
        state->serving = true;
      }
      state->cv.notify_all();
    };
    hooks.serverGrace = [state, timing] {
      std::lock_guard<std::mutex> lock(state->mu);
      return state->systemShutdown ? timing.shutdownGrace : timing.serverGrace;
    };
    auto st = run(state->stop.get_token(), hooks);
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->result = std::move(st);
    }
    state->cv.notify_all();
  }).detach();
  // Running only once the agent serves: a port held by another program never looks like a start.
  ServiceState current = ServiceState::kStartPending;

  int code = 0;
  std::unique_lock<std::mutex> lock(state_->mu);
  while (true) {
    state_->cv.wait(lock, [&] {
      return !state_->controls.empty() || state_->result.has_value() ||
             (state_->serving && current == ServiceState::kStartPending);
    });
    if (state_->result.has_value() && state_->controls.empty()) {
      // The agent ended by itself.
      if (!*state_->result) {
        auto err = state_->result->error();
        lock.unlock();
        common::Logf("❌ O agente parou: {}", err);
        lock.lock();
        code = common::Is(err, http::ErrPortTaken) ? updater::kPortTakenExit : 1;
      }
      break;
    }
    if (state_->serving && current == ServiceState::kStartPending) {
      current = ServiceState::kRunning;
      lock.unlock();
      status.Report(current);
      lock.lock();
      continue;
    }
    auto c = state_->controls.front();
    state_->controls.pop_front();
    const bool shutdown = c == ServiceControl::kShutdown || c == ServiceControl::kPreshutdown;
    if (c == ServiceControl::kStop || shutdown) {
      current = ServiceState::kStopPending;
      state_->systemShutdown = shutdown;
      lock.unlock();
      status.Report(current);
      state_->stop.request_stop();
      lock.lock();
      auto wait = shutdown ? timing_.shutdownWait : timing_.stopWait;
      if (!state_->cv.wait_for(lock, wait, [&] { return state_->result.has_value(); })) {
        lock.unlock();
        common::LogLine("⚠️ O agente demorou para encerrar; finalizando mesmo assim.");
        lock.lock();
      }
      code = 0;
      break;
    }
    if (c == ServiceControl::kInterrogate) {
      lock.unlock();
      status.Report(current);
      lock.lock();
    } else if (c == ServiceControl::kUserDefined && current == ServiceState::kRunning && reopenScreen_) {
      lock.unlock();
      reopenScreen_();
      lock.lock();
    }
  }
  lock.unlock();
  state_->stop.request_stop();
  return code;
}

ServiceLog::ServiceLog(platform::System& sys) {
  if (auto log = common::RotatingLog::Open(platform::JoinPath(installer::LogDir(sys), "agent.log"), kServiceLogMax)) {
    file_ = *log;
    sink_ = common::RotatingLog::Sink(file_);
    common::AddLogSink(sink_);
    common::SetConsoleLogging(false);
  }
}

ServiceLog::~ServiceLog() { Close(); }

void ServiceLog::Close() {
  if (!file_) return;
  common::RemoveLogSink(sink_);
  (void)file_->Close();
  common::SetConsoleLogging(true);
  file_.reset();
  sink_.reset();
}

namespace {

// A positive whole number of the environment, else `def`.
long long EnvNumber(const char* key, long long def) {
  const std::string raw = common::EnvOr(key, "");
  char* end = nullptr;
  const long long n = raw.empty() ? 0 : std::strtoll(raw.c_str(), &end, 10);
  return n > 0 && end != nullptr && *end == '\0' ? n : def;
}

}  // namespace

int RunUpdateGuard(platform::System& sys, const std::string& version, const std::string& healthURL) {
  ServiceLog log(sys);
  updater::GuardTiming t;
  // Tests shorten the window after the new program's first start; never lengthened.
  t.window = std::chrono::milliseconds(std::min<long long>(EnvNumber("QUILLORA_UPDATE_GUARD_WINDOW_MS", t.window.count()),
                                                           t.window.count()));
  const long long pid = EnvNumber(updater::kGuardPidEnv, 0);
  return updater::RunGuard(sys, version, healthURL, pid <= INT32_MAX ? static_cast<int>(pid) : 0, t);
}

common::Status RunAsService(std::stop_token interrupt, const AgentConfig& cfg, platform::System& sys) {
  if (!sys.StartedByServiceManager().value_or(false)) {
    return common::Failf(
        "o modo -service é só para o Windows iniciar o serviço. Para instalar, use o QuilloraTotem-Installer.exe (ou {} -install)",
        common::Quote("quillora-agent.exe"));
  }
  ServiceLog log(sys);
  auto closeLog = [&] { log.Close(); };

  AgentConfig runCfg = cfg;
  runCfg.service = true;
  AgentService svc([runCfg, &sys](std::stop_token stop, const RunHooks& hooks) { return RunAgent(stop, runCfg, sys, hooks); },
                   {}, [&sys] { installer::RestartTotemScreenForUser(sys); });
  // A termination request (what a service manager without a control channel sends) is a stop.
  std::stop_callback onInterrupt(interrupt, [&svc] { svc.Control(platform::ServiceControl::kStop); });
  auto st = platform::RunServiceHost(kServiceName, svc);
  if (!st) {
    // The service manager could not be reached: the agent never started.
    closeLog();
    return common::Fail(common::Error::WithCause(
        "não foi possível iniciar como serviço (use o instalador; o modo -service é só para o Windows): " + st.error().Text(),
        st.error()));
  }
  if (!svc.AgentEnded()) {
    // The agent's tasks still run: end here, before anything they use is destroyed.
    closeLog();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  closeLog();
  return {};
}

}  // namespace agent
