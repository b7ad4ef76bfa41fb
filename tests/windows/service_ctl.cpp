// The service manager's client calls as a command, for the tests that drive a service under wine
// from Linux:
//   service-ctl create <name> <command line>
//   service-ctl start|stop|delete <name>
//   service-ctl query <name>     prints "<state> <process id> <exit code>"
//   service-ctl hold <seconds>   waits that long: while a program of its own runs, wine keeps the
//                                prefix's server and service manager up between the other calls
// Exit status 0 on success; 1 with the error on standard error; 2 for a wrong command line.

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include <fmt/format.h>

#include "platform/services.h"
#include "platform/wide_windows.h"

namespace {

int Done(const common::Status& st) {
  if (st) return 0;
  fmt::print(stderr, "{}\n", st.error());
  return 1;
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
  if (a.size() != 2) return 2;
  if (a[0] == "hold") {
    Sleep(static_cast<DWORD>(std::stoul(a[1])) * 1000);
    return 0;
  }
  if (a[0] == "start") return Done(platform::ScmStart(a[1]));
  if (a[0] == "stop") return Done(platform::ScmStop(a[1]));
  if (a[0] == "delete") return Done(platform::ScmDelete(a[1]));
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
  if (code == 2) std::fputs("uso: service-ctl create <nome> <linha de comando> | start|stop|delete|query <nome> | hold <segundos>\n", stderr);
  return code;
}
