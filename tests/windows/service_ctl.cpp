// The service manager's client calls as a command, for the tests that drive a service under wine
// from Linux:
//   service-ctl create <name> <command line>
//   service-ctl start|stop|delete <name>
//   service-ctl query <name>     prints "<state> <process id> <exit code>"
//   service-ctl control <name> <code>   sends a control code (ControlService), as the system would
//   service-ctl restart <name> <check seconds>   the self-update's restart, its ways in turn; done
//                                when the service runs another process; prints the ways' log
//   service-ctl config <name>    prints "<start type> <error control> <account>", then the command
//                                line on a line of its own
//   service-ctl recovery <name>  prints "<reset seconds> <action>:<delay ms> ..." (action 1 restart)
//   service-ctl kill <pid>       ends that process at once, as a crash would
//   service-ctl hold <seconds>   waits that long: while a program of its own runs, wine keeps the
//                                prefix's server and service manager up between the other calls
// Exit status 0 on success; 1 with the error on standard error; 2 for a wrong command line.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include <fmt/format.h>

#include "platform/services.h"
#include "platform/wide_windows.h"
#include "platform/win_error_windows.h"
#include "updater/service_restart.h"

namespace {

int Done(const common::Status& st) {
  if (st) return 0;
  fmt::print(stderr, "{}\n", st.error());
  return 1;
}

int Control(const std::string& name, DWORD code) {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = m ? OpenServiceW(m, platform::Widen(name).c_str(), SERVICE_ALL_ACCESS) : nullptr;
  SERVICE_STATUS st{};
  common::Status out;
  if (s == nullptr || !ControlService(s, code, &st)) out = common::Fail(platform::LastApiError("ControlService"));
  if (s) CloseServiceHandle(s);
  if (m) CloseServiceHandle(m);
  return Done(out);
}

int Restart(const std::string& name, std::chrono::seconds check) {
  auto before = platform::ScmQuery(name);
  if (!before) return Done(common::Fail(before.error()));
  updater::ServiceRestart restart(
      [&](platform::RestartWay way) {
        fmt::print(stderr, "pedido: {}\n", way == platform::RestartWay::kPowerShell ? "powershell" : "cmd");
        return platform::ScmRestartLater(name, std::chrono::seconds(2), way);
      },
      check);
  if (!restart.AskNext()) return Done(common::Fail("nenhuma forma de reiniciar pôde ser iniciada"));
  auto running_again = [&] {
    auto q = platform::ScmQuery(name);
    return q && q->state == static_cast<int>(platform::ServiceState::kRunning) && q->pid != before->pid;
  };
  // As in the agent, a way has done its part once the stop reaches the old process; how long the
  // orderly stop and the new start then take is the machine's pace, not the way's.
  bool left = restart.Await(std::stop_token(), [&] {
    auto q = platform::ScmQuery(name);
    return q && (q->state != static_cast<int>(platform::ServiceState::kRunning) || q->pid != before->pid);
  });
  if (!left) return Done(common::Fail("o serviço não reiniciou"));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!running_again()) {
    if (std::chrono::steady_clock::now() > limit) return Done(common::Fail("o serviço parou e não voltou"));
    Sleep(250);
  }
  return Done({});
}

// What the service manager keeps of a service, read back with its own calls.
int Describe(const std::string& what, const std::string& name) {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE s = m ? OpenServiceW(m, platform::Widen(name).c_str(), SERVICE_QUERY_CONFIG) : nullptr;
  int rc = 1;
  std::vector<BYTE> buf(64 << 10);
  DWORD needed = 0;
  if (s != nullptr && what == "config" &&
      QueryServiceConfigW(s, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()), static_cast<DWORD>(buf.size()), &needed)) {
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    fmt::print("{} {} {}\n{}\n", c->dwStartType, c->dwErrorControl,
               c->lpServiceStartName ? platform::Narrow(c->lpServiceStartName) : "",
               c->lpBinaryPathName ? platform::Narrow(c->lpBinaryPathName) : "");
    rc = 0;
  } else if (s != nullptr && what == "recovery" &&
             QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(), static_cast<DWORD>(buf.size()), &needed)) {
    auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buf.data());
    std::string out = std::to_string(f->dwResetPeriod);
    for (DWORD i = 0; i < f->cActions; ++i) {
      out += fmt::format(" {}:{}", static_cast<int>(f->lpsaActions[i].Type), f->lpsaActions[i].Delay);
    }
    fmt::print("{}\n", out);
    rc = 0;
  } else {
    fmt::print(stderr, "não foi possível ler o serviço {} (código {})\n", name, GetLastError());
  }
  if (s != nullptr) CloseServiceHandle(s);
  if (m != nullptr) CloseServiceHandle(m);
  return rc;
}

int Run(const std::vector<std::string>& a) {
  if (a.size() == 3 && a[0] == "create") {
    platform::ServiceConfig cfg;
    cfg.name = a[1];
    cfg.displayName = a[1];
    cfg.description = a[1];
    cfg.commandLine = a[2];
    cfg.autoStart = false;
    return Done(platform::ScmCreate(cfg));
  }
  if (a.size() == 3 && a[0] == "control") return Control(a[1], static_cast<DWORD>(std::stoul(a[2])));
  if (a.size() == 3 && a[0] == "restart") return Restart(a[1], std::chrono::seconds(std::stoul(a[2])));
  if (a.size() != 2) return 2;
  if (a[0] == "hold") {
    Sleep(static_cast<DWORD>(std::stoul(a[1])) * 1000);
    return 0;
  }
  if (a[0] == "start") return Done(platform::ScmStart(a[1]));
  if (a[0] == "stop") return Done(platform::ScmStop(a[1]));
  if (a[0] == "delete") return Done(platform::ScmDelete(a[1]));
  if (a[0] == "config" || a[0] == "recovery") return Describe(a[0], a[1]);
  if (a[0] == "kill") {
    HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(a[1])));
    bool ok = p != nullptr && TerminateProcess(p, 1);
    if (p != nullptr) CloseHandle(p);
    if (!ok) fmt::print(stderr, "não foi possível encerrar o processo {} (código {})\n", a[1], GetLastError());
    return ok ? 0 : 1;
  }
  if (a[0] == "query") {
    auto st = platform::ScmQuery(a[1]);
    if (!st) return Done(common::Fail(st.error()));
    fmt::print("{} {} {}\n", st->state, st->pid, st->exitCode);
    return 0;
  }
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int code = Run(platform::NarrowArgs(argc, argv));
  if (code == 2) std::fputs("uso: service-ctl create <nome> <linha de comando> | start|stop|delete|query <nome> | control <nome> <código> | "
        "restart <nome> <segundos> | hold <segundos>\n", stderr);
  if (code == 2) std::fputs("uso: service-ctl create <nome> <linha de comando> | start|stop|delete|query|config|recovery <nome> | kill <pid> | hold <segundos>\n", stderr);
  return code;
}
