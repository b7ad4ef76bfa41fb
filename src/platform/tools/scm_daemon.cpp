/*
 * Runs a service manager on Linux over a Unix socket, for the service-manager tests. All service
 * records live in one map behind one mutex and are written out as a JSON table after each change.
 * Each connection gets its own thread: Serve reads one JSON request and Handle answers it; an
 * "attach" request keeps the connection as that service's host channel, over which HostLoop reads
 * status lines and StopLocked and "control" send control lines. A ticker thread reaps ended
 * children every 50 ms (Reap, SettleEnds, Ended, which may schedule a restart from the failure
 * delays) and fires due restarts (Tick). SIGTERM or SIGINT ends the wait in RunDaemon, and
 * Shutdown stops every service, killing any group still alive after 30 s.
 */
#include "scm_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/env.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/cmdline.h"
#include "platform/files.h"
#include "platform/scm_wire.h"
#include "platform/services.h"
#include "platform/sim_files.h"
#include "platform/system.h"
#include "platform/win_code.h"

extern char** environ;

namespace scmd {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace pf = platform;

struct Service {
  pf::ServiceConfig cfg;
  std::vector<int> delays{};  // seconds
  // Seconds; in Ended, a failure more than this long after the previous one starts the count again
  // from 0. 0 never resets it.
  int resetAfter = 0;
  // When set, a reported stop with a non-zero exit also counts as a failure.
  bool nonCrash = false;
  // Numbered as ServiceState; throughout this file 1 means stopped.
  int state = 1;
  int pid = 0;
  int exitCode = 0;
  int processStatus = 0;  // the process's own exit status (128 + signal when killed)
  // Set by a host status line with state 1; Ended tells a reported stop from a crash by it.
  bool reportedStop = false;
  int reportedExit = 0;
  // Any end after a requested stop never schedules a failure restart.
  bool stopRequested = false;
  bool markedForDelete = false;
  bool startAfterStop = false;
  // Index into delays for the next restart, capped at the last entry.
  int failures = 0;
  int starts = 0;
  Clock::time_point lastFailure{};
  // Failure restart, set by Ended and fired by Tick.
  std::optional<Clock::time_point> restartAt;
  // Requested delayed restart (op "restart_later"), fired by Tick.
  std::optional<Clock::time_point> restartLaterAt;
  // The attached host connection, or -1; control lines go here.
  int hostFd = -1;
  // The process ended while its host connection was still open: its last status lines may still
  // be unread, so the end is settled once the connection closes (or after a grace period).
  std::optional<int> endedStatus;
  Clock::time_point endedAt{};
};

// How long an end waits for its host connection to close before it is settled anyway.
constexpr auto kHostDrainGrace = 5s;

std::mutex mu;
std::map<std::string, Service> services;  // by lower-case name; guarded by mu
bool shuttingDown = false;                 // guarded by mu

// Map keys are lower-cased, so names match whatever their case.
std::string Key(std::string_view name) { return common::AsciiLower(name); }

json Err(int code, const std::string& text) { return {{"ok", false}, {"code", code}, {"error", text}}; }
json Ok() { return {{"ok", true}}; }

// Writes the table for the tests and the next boot. Caller holds mu.
void Persist() {
  // The whole table is rebuilt on each call and replaces the file's contents.
  json table = json::array();
  for (const auto& [k, s] : services) {
    table.push_back({{"name", s.cfg.name},
                     {"display_name", s.cfg.displayName},
                     {"description", s.cfg.description},
                     {"command_line", s.cfg.commandLine},
                     {"auto_start", s.cfg.autoStart},
                     {"restart_delays_s", s.delays},
                     {"reset_after_s", s.resetAfter},
                     {"non_crash", s.nonCrash},
                     {"state", s.state},
                     {"pid", s.pid},
                     {"exit_code", s.exitCode},
                     {"process_status", s.processStatus},
                     {"starts", s.starts},
                     {"restart_pending", s.restartAt.has_value() || s.restartLaterAt.has_value() || s.startAfterStop},
                     {"marked_for_delete", s.markedForDelete}});
  }
  (void)pf::UpdateJSONFile(pf::scm::TablePath(), json::array(), [&](json& doc) {
    doc = table;
    return true;
  });
}

// Builds the child's environment from nothing: the listed variables, then every variable with the
// prefix checked below except the two set at the end, so the daemon's own values of those two
// never reach the service.
std::vector<std::pair<std::string, std::string>> ServiceEnv(const std::string& name) {
  std::vector<std::pair<std::string, std::string>> env;
  static const char* passed[] = {"PATH", "TZ", "LANG", "ProgramW6432", "ProgramFiles", "ProgramFiles(x86)",
                                 "ProgramData", "ALLUSERSPROFILE", "PUBLIC", "SystemDrive"};
  for (auto k : passed) {
    if (const char* v = ::getenv(k)) env.emplace_back(k, v);
  }
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    auto k = entry.substr(0, eq);
    if (!common::StartsWith(k, "QUILLORA_") || k == "QUILLORA_SIM_ELEVATED" || k == "QUILLORA_SIM_SERVICE") continue;
    env.emplace_back(std::string(k), std::string(entry.substr(eq + 1)));
  }
  env.emplace_back("QUILLORA_SIM_ELEVATED", "1");  // LocalSystem
  env.emplace_back("QUILLORA_SIM_SERVICE", name);
  return env;
}

// Starts the service's process. Caller holds mu.
json StartLocked(Service& s) {
  // pid stays set while an end awaits settling, so both checks are needed before a new process may
  // start.
  if (s.state != 1 || s.pid != 0) return Err(pf::kErrServiceAlreadyRunning, "Uma instância do serviço já está em execução.");
  // The command line is split with Windows quoting; its first word must be an executable path.
  auto argv = pf::SplitWindowsCommandLine(s.cfg.commandLine);
  if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0) {
    return Err(pf::kErrFileNotFound, "O sistema não pode encontrar o arquivo especificado.");
  }
  std::string cwd = pf::SimPath("C/Windows/System32");
  std::error_code ec;
  std::filesystem::create_directories(cwd, ec);
  std::string out = pf::JoinPath(pf::SimPath("scm"), s.cfg.name + ".out");
  auto env = ServiceEnv(s.cfg.name);
  // envText owns the strings that envp points into, so it must outlive the execve below.
  std::vector<std::string> envText;
  for (auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return Err(pf::kErrAccessDenied, std::strerror(errno));
  if (pid == 0) {
    ::setsid();
    sigset_t none;
    // The daemon blocks SIGTERM and SIGINT for sigwait and the child inherits that mask; without
    // clearing it the service would never receive StopLocked's SIGTERM.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // 126 and 127 reach the record as processStatus through waitpid.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // Descriptors 3 to 1023 are closed so the service holds no socket or file of the daemon.
    for (int i = 3; i < 1024; ++i) ::close(i);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  s.pid = pid;
  // Start pending lasts until the host reports another state in HostLoop; failures is not reset
  // here.
  s.state = static_cast<int>(pf::ServiceState::kStartPending);
  s.reportedStop = false;
  s.reportedExit = 0;
  s.stopRequested = false;
  s.restartAt.reset();
  ++s.starts;
  common::Logf("[scm] {} iniciado (pid {})", s.cfg.name, pid);
  return Ok();
}

// Asks a running service to stop. Caller holds mu.
json StopLocked(Service& s, const char* control) {
  if (s.pid == 0) return Err(pf::kErrServiceNotActive, "O serviço não foi iniciado.");
  s.stopRequested = true;
  s.state = static_cast<int>(pf::ServiceState::kStopPending);
  // With a host the stop goes as a control line; without one only the service's own process gets
  // SIGTERM, not its group.
  if (s.hostFd >= 0) {
    pf::scm::SendLine(s.hostFd, {{"control", control}});
  } else {
    ::kill(s.pid, SIGTERM);
  }
  return Ok();
}

// Example: delays {5, 30}: the first failure restarts after 5 s, every later one after 30 s, since
// the index is min(failures, 1); with resetAfter 60, a failure more than 60 s after the last one
// uses 5 s again.
void Ended(Service& s, int status) {
  bool crashed = !s.reportedStop;
  // An end with no reported stop is a crash, whatever the process's own exit status.
  s.exitCode = crashed ? pf::kErrProcessAborted : s.reportedExit;
  s.processStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  s.state = 1;
  s.pid = 0;
  common::Logf("[scm] {} terminou ({}, código {})", s.cfg.name, crashed ? "sem relatório" : "parado", s.exitCode);
  // A pending delayed restart wins: the service starts again and no failure is counted.
  if (s.startAfterStop) {
    s.startAfterStop = false;
    StartLocked(s);
    return;
  }
  bool failed = crashed || (s.nonCrash && s.reportedExit != 0);
  // Only a failed end with no stop requested, no deletion pending, no shutdown and a delay list
  // schedules a restart.
  if (!failed || s.stopRequested || s.markedForDelete || shuttingDown || s.delays.empty()) return;
  auto now = Clock::now();
  if (s.resetAfter > 0 && s.failures > 0 && now - s.lastFailure > std::chrono::seconds(s.resetAfter)) s.failures = 0;
  int delay = s.delays[std::min<size_t>(static_cast<size_t>(s.failures), s.delays.size() - 1)];
  ++s.failures;
  s.lastFailure = now;
  s.restartAt = now + std::chrono::seconds(delay);
}

// Settles the ends whose host connection has closed (or stayed open too long). Caller holds mu.
bool SettleEnds() {
  bool changed = false;
  auto now = Clock::now();
  for (auto it = services.begin(); it != services.end();) {
    Service& s = it->second;
    // Settled once the host connection is gone, or after the grace period even if it is still
    // open.
    if (s.endedStatus && (s.hostFd < 0 || now - s.endedAt >= kHostDrainGrace)) {
      int st = *s.endedStatus;
      s.endedStatus.reset();
      Ended(s, st);
      changed = true;
      // A service deleted while running is removed only now, after its process has ended.
      if (s.markedForDelete && s.pid == 0) {
        it = services.erase(it);
        continue;
      }
    }
    ++it;
  }
  return changed;
}

// Collects every ended child without blocking; an end is only recorded here and settled in
// SettleEnds, so late status lines on the host connection still count.
void Reap() {
  while (true) {
    int st = 0;
    pid_t pid = ::waitpid(-1, &st, WNOHANG);
    if (pid <= 0) break;
    std::lock_guard<std::mutex> lock(mu);
    for (auto& [k, s] : services) {
      // A child matching no record, or a record already holding an end, is dropped.
      if (s.pid != pid || s.endedStatus) continue;
      s.endedStatus = st;
      s.endedAt = Clock::now();
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mu);
  if (SettleEnds()) Persist();
}

// A failure restart is skipped if a process is already running; a delayed restart of a running
// service stops it and lets Ended start it again. Start errors are ignored here.
void Tick() {
  std::lock_guard<std::mutex> lock(mu);
  auto now = Clock::now();
  bool changed = false;
  for (auto& [k, s] : services) {
    if (s.restartAt && now >= *s.restartAt) {
      s.restartAt.reset();
      if (s.pid == 0 && !shuttingDown) StartLocked(s);
      changed = true;
    }
    if (s.restartLaterAt && now >= *s.restartLaterAt) {
      s.restartLaterAt.reset();
      if (s.pid != 0) {
        StopLocked(s, "stop");
        s.startAfterStop = true;
      } else {
        StartLocked(s);
      }
      changed = true;
    }
  }
  if (changed) Persist();
}

// Answers one request with mu held throughout; fd and attached matter only for "attach", which
// tells Serve to keep the connection.
json Handle(const json& req, int fd, bool& attached) {
  std::string op = req.value("op", "");
  std::string name = req.value("name", "");
  std::lock_guard<std::mutex> lock(mu);
  if (op == "ping") return Ok();
  if (op == "create") {
    auto it = services.find(Key(name));
    if (it != services.end()) {
      // A name marked for deletion cannot be created again until its process ends and SettleEnds
      // removes it.
      if (it->second.markedForDelete) return Err(pf::kErrServiceMarkedForDelete, "O serviço especificado foi marcado para exclusão.");
      return Err(pf::kErrServiceExists, "O serviço especificado já existe.");
    }
    Service s;
    s.cfg.name = name;
    s.cfg.displayName = req.value("display_name", "");
    s.cfg.description = req.value("description", "");
    s.cfg.commandLine = req.value("command_line", "");
    s.cfg.autoStart = req.value("auto_start", true);
    services[Key(name)] = s;
    Persist();
    return Ok();
  }
  auto it = services.find(Key(name));
  if (it == services.end()) return Err(pf::kErrServiceDoesNotExist, "O serviço especificado não existe como serviço instalado.");
  Service& s = it->second;
  json answer = Ok();
  // Reads only, so it returns before Persist.
  if (op == "query") {
    answer["state"] = s.state;
    answer["pid"] = s.pid;
    answer["exit_code"] = s.exitCode;
    return answer;
  }
  if (op == "failure_actions") {
    s.delays.clear();
    // Entries that are not integers are dropped.
    for (const auto& d : req.value("restart_delays_s", json::array())) {
      if (d.is_number_integer()) s.delays.push_back(d.get<int>());
    }
    s.resetAfter = req.value("reset_after_s", 0);
    s.nonCrash = req.value("non_crash", false);
  } else if (op == "start") {
    if (s.markedForDelete) return Err(pf::kErrServiceMarkedForDelete, "O serviço especificado foi marcado para exclusão.");
    answer = StartLocked(s);
  } else if (op == "stop") {
    answer = StopLocked(s, "stop");
  } else if (op == "control") {
    // As Windows: only a running service takes a request of its own; one starting or stopping
    // cannot yet, or any more.
    if (s.pid == 0) return Err(pf::kErrServiceNotActive, "O serviço não foi iniciado.");
    // A user control needs both the Running state and an attached host to carry it.
    if (s.state != static_cast<int>(pf::ServiceState::kRunning) || s.hostFd < 0) {
      return Err(pf::kErrServiceCannotAcceptCtrl, "O controle não pode ser aceito pelo serviço neste momento.");
    }
    pf::scm::SendLine(s.hostFd, {{"control", "user"}, {"code", req.value("code", 0)}});
    return answer;
  } else if (op == "delete") {
    if (s.markedForDelete) return Err(pf::kErrServiceMarkedForDelete, "O serviço especificado foi marcado para exclusão.");
    // Deleting a running service only marks it; SettleEnds erases it once its process has ended.
    if (s.pid != 0) {
      s.markedForDelete = true;
    } else {
      services.erase(it);
    }
  } else if (op == "restart_later") {
    // A test control: the stand-in refuses delayed restarts while this file exists.
    if (std::filesystem::exists(pf::JoinPath(pf::SimPath("scm"), "refuse-restart-later"))) {
      return Err(pf::kErrAccessDenied, "Acesso negado.");
    }
    // A missing delay_ms gives 0, so the next Tick fires it.
    s.restartLaterAt = Clock::now() + std::chrono::milliseconds(req.value("delay_ms", 0));
  } else if (op == "attach") {
    // One host per service; a second attach is refused while the first is connected.
    if (s.hostFd >= 0) return Err(pf::kErrServiceAlreadyRunning, "O serviço já está conectado.");
    s.hostFd = fd;
    attached = true;
  } else {
    return Err(pf::kErrInvalidData, "pedido desconhecido");
  }
  // Every changing operation ends here, including failed starts and stops.
  Persist();
  return answer;
}

// A service host's connection: status lines until it closes.
void HostLoop(int fd, const std::string& name, pf::scm::LineReader& reader) {
  while (auto msg = reader.Next()) {
    if (msg->value("op", "") != "status") continue;
    std::lock_guard<std::mutex> lock(mu);
    auto it = services.find(Key(name));
    if (it == services.end()) break;
    Service& s = it->second;
    int state = msg->value("state", 0);
    // A stop report is only recorded; the state becomes 1 when the process ends and Ended runs.
    if (state == 1) {
      s.reportedStop = true;
      s.reportedExit = msg->value("exit", 0);
    } else if (s.state != static_cast<int>(pf::ServiceState::kStopPending) || state == static_cast<int>(pf::ServiceState::kStopPending)) {
      s.state = state;
    }
    Persist();
  }
  std::lock_guard<std::mutex> lock(mu);
  auto it = services.find(Key(name));
  // Cleared only when this connection is still the recorded one.
  if (it != services.end() && it->second.hostFd == fd) it->second.hostFd = -1;
}

void Serve(int fd) {
  // The same reader serves HostLoop afterwards, so lines already buffered after the first request
  // are not lost.
  pf::scm::LineReader reader(fd);
  auto req = reader.Next();
  if (req) {
    bool attached = false;
    auto answer = Handle(*req, fd, attached);
    pf::scm::SendLine(fd, answer);
    if (attached) HostLoop(fd, req->value("name", ""), reader);
  }
  ::close(fd);
}

// Only configuration and the last exit code come back; state, pid and restart timers start fresh,
// and services marked for deletion are dropped.
void LoadTable() {
  auto doc = pf::ReadJSONFile(pf::scm::TablePath(), json::array());
  if (!doc) return;
  for (const auto& j : *doc) {
    if (!j.is_object() || j.value("marked_for_delete", false)) continue;
    Service s;
    s.cfg.name = j.value("name", "");
    if (s.cfg.name.empty()) continue;
    s.cfg.displayName = j.value("display_name", "");
    s.cfg.description = j.value("description", "");
    s.cfg.commandLine = j.value("command_line", "");
    s.cfg.autoStart = j.value("auto_start", true);
    for (const auto& d : j.value("restart_delays_s", json::array()))
      if (d.is_number_integer()) s.delays.push_back(d.get<int>());
    s.resetAfter = j.value("reset_after_s", 0);
    s.nonCrash = j.value("non_crash", false);
    s.exitCode = j.value("exit_code", 0);
    services[Key(s.cfg.name)] = s;
  }
}

// Runs after the ticker has stopped, so its own Reap calls are the only reaping; an end whose host
// stays open settles after the 5 s grace, within the 30 s limit.
void Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu);
    shuttingDown = true;
    for (auto& [k, s] : services) {
      // Timers are cleared first so no restart fires while everything is being stopped.
      s.restartAt.reset();
      s.restartLaterAt.reset();
      s.startAfterStop = false;
      if (s.pid != 0) StopLocked(s, "shutdown");
    }
  }
  auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    Reap();
    std::lock_guard<std::mutex> lock(mu);
    bool any = false;
    for (auto& [k, s] : services) any = any || s.pid != 0;
    if (!any) return;
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard<std::mutex> lock(mu);
  // Processes still running after the deadline are killed with their whole group, since setsid
  // made each pid a group id.
  for (auto& [k, s] : services)
    if (s.pid != 0) ::kill(-s.pid, SIGKILL);
}

}  // namespace

int RunDaemon() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  // Blocked before any thread starts, so every thread inherits the mask and only sigwait below
  // receives these signals.
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  // The socket's own directory lives under this path, so it is made before the socket is bound.
  std::filesystem::create_directories(pf::SimPath("scm"), ec);
  // The boot: deletions marked for restart come first, before anyone can reach the manager.
  pf::ApplyRebootDeletes();
  auto path = pf::scm::SocketPath();
  ::unlink(path.c_str());
  int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit in sun_path.
  if (lfd < 0 || path.size() >= sizeof addr.sun_path) {
    common::Logf("[scm] não foi possível abrir {}", path);
    return 1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 64) != 0) {
    common::Logf("[scm] não foi possível escutar em {}: {}", path, std::strerror(errno));
    return 1;
  }

  // Then the automatic services.
  {
    std::lock_guard<std::mutex> lock(mu);
    LoadTable();
    // Started only after the listener is up, so a service host can attach as soon as it runs.
    for (auto& [k, s] : services)
      if (s.cfg.autoStart) StartLocked(s);
    Persist();
  }
  common::Logf("[scm] pronto em {}", path);

  // Detached: it is never joined, and the process ends with _exit while it still waits in accept4.
  std::thread acceptor([lfd] {
    while (true) {
      int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Any other accept error ends the acceptor and no new connections are taken.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(Serve, fd).detach();
    }
  });
  acceptor.detach();
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop.load()) {
      Reap();
      Tick();
      std::this_thread::sleep_for(50ms);
    }
  });

  int sig = 0;
  ::sigwait(&stopSignals, &sig);
  // The ticker is joined before Shutdown so the two never reap or start services at the same time.
  stop = true;
  ticker.join();
  Shutdown();
  ::unlink(path.c_str());
  common::LogLine("[scm] encerrado");
  // _exit skips stdio flushing and destructors, so buffered log output is flushed here first.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace scmd
