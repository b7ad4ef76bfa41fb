/*
 * Manages the agent's Windows service through the platform service-manager calls: it reports the
 * service state as a Portuguese word, builds the service command line, removes an earlier install
 * and creates, configures and starts a new one. Every operation except the command line first
 * connects to the service manager, then addresses the service by kServiceName. RemoveService stops
 * the service before deleting it, and kills the process tree and the running agent when a plain
 * stop times out. InstallService retries creation while a deletion is still pending, so it can
 * directly follow RemoveService. WaitState polls the queried state, using the pause and limits
 * carried in Timing.
 */
#include "installer/service_ops.h"

#include <thread>

#include "installer/paths.h"
#include "installer/programs.h"
#include "platform/cmdline.h"
#include "platform/processes.h"
#include "platform/win_code.h"

namespace installer {

namespace {

constexpr const char* kServiceDescription =
    "Imprime os crachás pedidos pelo painel Quillora e mantém este totem sincronizado com a nuvem, mesmo sem internet.";

// Adds the hint about administrator rights to a connection failure; RemoveService and
// InstallService use it, while ServiceState reports "indisponível" without any error detail.
common::Error ScmError(const common::Error& cause) {
  return common::Error::Wrap(cause, "não foi possível falar com o gerenciador de serviços do Windows (precisa de administrador)");
}

}  // namespace

std::string ServiceState() {
  if (!platform::ScmConnect()) return "indisponível";
  auto st = platform::ScmQuery(kServiceName);
  // Only a missing service reads as "não instalado"; any other query failure counts as
  // unavailable.
  if (!st) return platform::CodeOf(st.error()) == platform::kErrServiceDoesNotExist ? "não instalado" : "indisponível";
  // The state is compared as a raw number: 1 reads as stopped and 4 as running, and any other
  // value is reported as starting.
  switch (st->state) {
    case 1: return "parado";
    case 4: return "em execução";
    default: return "iniciando";
  }
}

std::string ServiceCommandLine(platform::System& sys) {
  return platform::JoinWindowsCommandLine({InstalledExe(sys), "-service", "-db", InstalledDBPath(sys), "-no-browser"});
}

common::Status WaitState(platform::ServiceState state, std::chrono::milliseconds limit, const Timing& t) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int last = 0;
  // The service is queried before the deadline check, so even a zero limit gets one look, and a
  // service already in the state returns at once. A query error returns immediately without a
  // retry. The total wait can exceed limit by one statePoll plus the query time.
  while (true) {
    auto st = platform::ScmQuery(kServiceName);
    if (!st) return common::Fail(st.error());
    last = st->state;
    if (last == static_cast<int>(state)) return {};
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(t.statePoll);
  }
  // The message carries the last raw state number seen.
  return common::Failf("o serviço não chegou ao estado esperado a tempo (estado atual {})", last);
}

common::Result<bool> RemoveService(const Timing& t) {
  if (auto st = platform::ScmConnect(); !st) return common::Fail(ScmError(st.error()));
  auto status = platform::ScmQuery(kServiceName);
  // A query failure other than "does not exist" falls through: no stop is tried, but deletion
  // still is.
  if (!status && platform::CodeOf(status.error()) == platform::kErrServiceDoesNotExist) return false;
  if (status && status->state != static_cast<int>(platform::ServiceState::kStopped)) {
    (void)platform::ScmStop(kServiceName);
    if (auto waited = WaitState(platform::ServiceState::kStopped, t.stopWait, t); !waited) {
      // Escalation: the service's process tree is killed if a pid is known, and the running agent
      // is stopped. The second wait uses the same stopWait, so the worst case is about twice
      // stopWait.
      if (auto again = platform::ScmQuery(kServiceName); again && again->pid > 0) platform::KillTree(again->pid);
      StopRunningAgent();
      if (auto second = WaitState(platform::ServiceState::kStopped, t.stopWait, t); !second) {
        return common::Fail(common::Error::Wrap(second.error(), "não foi possível parar o serviço anterior"));
      }
    }
  }
  // "Marked for delete" counts as removed, because the deletion is already pending and
  // InstallService retries creation for that code.
  if (auto del = platform::ScmDelete(kServiceName);
      !del && platform::CodeOf(del.error()) != platform::kErrServiceMarkedForDelete) {
    return common::Fail(common::Error::Wrap(del.error(), "não foi possível remover o serviço anterior"));
  }
  return true;
}

common::Status InstallService(const std::string& commandLine, const Timing& t) {
  using namespace std::chrono_literals;
  if (auto st = platform::ScmConnect(); !st) return common::Fail(ScmError(st.error()));
  platform::ServiceConfig cfg{kServiceName, kServiceDisplayName, kServiceDescription, commandLine, true};
  // Attempts count from 1. With createAttempts of 3, creation is tried at most three times with
  // two pauses in between; a value of 1 or less means a single try.
  for (int attempt = 1;; ++attempt) {
    auto created = platform::ScmCreate(cfg);
    if (created) break;
    int code = platform::CodeOf(created.error());
    bool retry = code == platform::kErrServiceMarkedForDelete || code == platform::kErrServiceExists;
    if (!retry || attempt >= t.createAttempts) {
      return common::Fail(common::Error::Wrap(created.error(), "não foi possível criar o serviço"));
    }
    std::this_thread::sleep_for(t.createRetryPause);
  }
  (void)platform::ScmSetFailureActions(kServiceName, {{5s, 15s, 60s}, 86400s, true});
  // If the start fails, the created service stays registered and the error says so.
  if (auto started = platform::ScmStart(kServiceName); !started) {
    return common::Fail(common::Error::Wrap(started.error(), "o serviço foi criado, mas não iniciou"));
  }
  return WaitState(platform::ServiceState::kRunning, t.runningWait, t);
}

}  // namespace installer
