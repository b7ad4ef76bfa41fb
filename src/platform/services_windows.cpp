// The Windows service manager: the client calls of the installer and the self-update, and the
// service host of a process the manager started.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "platform/cmdline.h"
#include "platform/services.h"
#include "platform/wide_windows.h"
#include "platform/win_code.h"
#include "platform/win_error_windows.h"

namespace platform {
namespace {

struct ScClose {
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScClose>;

// A service opened with full access, and the manager it came from; both are closed together.
struct OpenedService {
  ScHandle manager;
  ScHandle service;
  SC_HANDLE get() const { return service.get(); }
};

std::string Named(std::string_view what, std::string_view name) {
  return fmt::format("{} {}", what, name);
}

// Full access, as every caller needs: without administrator rights this fails with code 5.
common::Result<ScHandle> OpenManager() {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (m == nullptr) return common::Fail(LastApiError("não foi possível abrir o gerenciador de serviços"));
  return ScHandle(m);
}

common::Result<OpenedService> Open(std::string_view name) {
  auto m = OpenManager();
  if (!m) return common::Fail(m.error());
  SC_HANDLE s = OpenServiceW(m->get(), Widen(name).c_str(), SERVICE_ALL_ACCESS);
  if (s == nullptr) return common::Fail(LastApiError(Named("não foi possível abrir o serviço", name)));
  return OpenedService{std::move(*m), ScHandle(s)};
}

common::Result<SERVICE_STATUS_PROCESS> StatusOf(SC_HANDLE s, std::string_view name) {
  SERVICE_STATUS_PROCESS st{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &needed)) {
    return common::Fail(LastApiError(Named("não foi possível consultar o serviço", name)));
  }
  return st;
}

// Runs `call` on the opened service; a false return is the error of `what`.
template <class Call>
common::Status OnService(std::string_view name, std::string_view what, Call call) {
  auto s = Open(name);
  if (!s) return common::Fail(s.error());
  if (!call(s->get())) return common::Fail(LastApiError(Named(what, name)));
  return {};
}

// Service names we hand to a command interpreter: letters, digits, '_' and '-' only, so the name
// can never change what the command does.
bool PlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::wstring SystemFolder() {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring(L"C:\\Windows\\System32");
}

// Starts a system program hidden, with no console window, and does not wait for it. The program
// is named by its full path in the system folder, never looked up along a search path.
common::Status StartHidden(const std::wstring& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{Narrow(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring line = Widen(JoinWindowsCommandLine(argv));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP,
                      nullptr, nullptr, &si, &pi)) {
    return common::Fail(LastApiError("não foi possível iniciar " + Narrow(program)));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace

common::Status ScmConnect() {
  auto m = OpenManager();
  if (!m) return common::Fail(m.error());
  return {};
}

common::Result<ServiceStatus> ScmQuery(std::string_view name) {
  auto s = Open(name);
  if (!s) return common::Fail(s.error());
  auto st = StatusOf(s->get(), name);
  if (!st) return common::Fail(st.error());
  ServiceStatus out;
  out.state = static_cast<int>(st->dwCurrentState);
  out.pid = static_cast<int>(st->dwProcessId);
  out.exitCode = static_cast<int>(st->dwWin32ExitCode);
  return out;
}

common::Status ScmCreate(const ServiceConfig& cfg) {
  auto m = OpenManager();
  if (!m) return common::Fail(m.error());
  // Its own process, LocalSystem (no account, no password), no dependencies.
  SC_HANDLE s = CreateServiceW(m->get(), Widen(cfg.name).c_str(), Widen(cfg.displayName).c_str(), SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_OWN_PROCESS, cfg.autoStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                               SERVICE_ERROR_NORMAL, Widen(cfg.commandLine).c_str(), nullptr, nullptr, nullptr, nullptr,
                               nullptr);
  if (s == nullptr) return common::Fail(LastApiError(Named("não foi possível criar o serviço", cfg.name)));
  ScHandle service(s);
  std::wstring description = Widen(cfg.description);
  SERVICE_DESCRIPTIONW d{description.data()};
  if (!ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &d)) {
    auto err = LastApiError(Named("não foi possível gravar a descrição do serviço", cfg.name));
    // All or nothing: a half-made service would only block the next attempt.
    DeleteService(s);
    return common::Fail(err);
  }
  return {};
}

common::Status ScmSetFailureActions(std::string_view name, const FailureActions& fa) {
  std::vector<SC_ACTION> actions;
  for (auto d : fa.restartDelays) {
    actions.push_back({SC_ACTION_RESTART, static_cast<DWORD>(std::chrono::milliseconds(d).count())});
  }
  // The manager reads the last action for every later failure, as the interface means. A reset
  // time of zero keeps the count for good (the manager itself would reset it at once).
  SERVICE_FAILURE_ACTIONSW actionsInfo{};
  actionsInfo.dwResetPeriod = fa.resetAfter.count() > 0 ? static_cast<DWORD>(fa.resetAfter.count()) : INFINITE;
  actionsInfo.cActions = static_cast<DWORD>(actions.size());
  actionsInfo.lpsaActions = actions.empty() ? nullptr : actions.data();
  SERVICE_FAILURE_ACTIONS_FLAG flag{fa.nonCrashFailures ? TRUE : FALSE};
  return OnService(name, "não foi possível gravar as ações de recuperação do serviço", [&](SC_HANDLE s) {
    return ChangeServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, &actionsInfo) &&
           ChangeServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
  });
}

common::Status ScmStart(std::string_view name) {
  return OnService(name, "não foi possível iniciar o serviço",
                   [](SC_HANDLE s) { return StartServiceW(s, 0, nullptr) != FALSE; });
}

common::Status ScmStop(std::string_view name) {
  auto s = Open(name);
  if (!s) return common::Fail(s.error());
  SERVICE_STATUS st{};
  if (ControlService(s->get(), SERVICE_CONTROL_STOP, &st)) return {};
  DWORD code = GetLastError();
  // A stop already under way is what was asked for; the callers wait for Stopped themselves.
  if (code == ERROR_SERVICE_CANNOT_ACCEPT_CTRL && st.dwCurrentState == SERVICE_STOP_PENDING) return {};
  return common::Fail(ApiError(code, Named("não foi possível parar o serviço", name)));
}

common::Status ScmDelete(std::string_view name) {
  // A running service is only marked: the manager removes it once it has stopped and every
  // handle to it is closed (until then creating or starting it again gives code 1072).
  return OnService(name, "não foi possível remover o serviço", [](SC_HANDLE s) { return DeleteService(s) != FALSE; });
}

common::Status ScmSendUserControl(std::string_view name) {
  auto s = Open(name);
  if (!s) return common::Fail(s.error());
  SERVICE_STATUS st{};
  if (ControlService(s->get(), kUserControlCode, &st)) return {};
  return common::Fail(LastApiError(Named("não foi possível enviar o pedido ao serviço", name)));
}

namespace {

// The command interpreter's restart. Its programs are named by their full paths (the interpreter
// looks in its working folder first). The pause is ping's: timeout ends at once in a process with
// no console, and wine has none. A start right after the stop may meet the old process on its way
// out ("already running"), so it is tried again after a pause, twice.
std::string CommandRestart(const std::string& sys, std::string_view name, int64_t seconds) {
  const std::string ping = sys + "\\PING.EXE -n ", net = sys + "\\net.exe";
  return fmt::format("{0}{1} 127.0.0.1 >NUL & {2} stop {3} & {2} start {3} || "
                     "({0}3 127.0.0.1 >NUL & {2} start {3}) || ({0}6 127.0.0.1 >NUL & {2} start {3})",
                     ping, seconds + 1, net, name);
}

}  // namespace

common::Status ScmRestartLater(std::string_view name, std::chrono::milliseconds delay, RestartWay way) {
  if (!PlainName(name)) {
    return common::Fail(CodeError(kErrInvalidData, Named("nome de serviço inválido:", name)));
  }
  if (auto s = Open(name); !s) return common::Fail(s.error());
  // Whole seconds, rounded up: the waits of both programs count in seconds.
  auto seconds = std::max<int64_t>(1, (delay.count() + 999) / 1000);
  // A program of its own carries the restart out, so it happens after this process has ended
  // (the stop ends it).
  const std::wstring sys = SystemFolder();
  common::Status started =
      way == RestartWay::kPowerShell
          ? StartHidden(sys + L"\\WindowsPowerShell\\v1.0\\powershell.exe",
                        {"-NoProfile", "-NonInteractive", "-Command",
                         fmt::format("Start-Sleep -Seconds {}; Restart-Service {} -Force", seconds, name)})
          : StartHidden(sys + L"\\cmd.exe", {"/c", CommandRestart(Narrow(sys), name, seconds)});
  if (started) return {};
  return common::Fail(common::Error::Wrap(started.error(), Named("não foi possível pedir o reinício do serviço", name)));
}

// ---- Service host ----

namespace {

using namespace std::chrono_literals;

// What the manager is told to allow for a pending state before it thinks the service hung: the
// agent's start (database, port) and its orderly stop (up to 20 s) both fit.
constexpr DWORD kPendingWaitHintMs = 30000;

// The one service this process hosts. The dispatcher's entry point takes no context, so the host
// lives here, for the whole process; RunServiceHost fills it in and waits until its thread has
// left it.
struct Host {
  std::wstring name;
  ServiceHandler* handler = nullptr;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  std::mutex mu;
  SERVICE_STATUS status{};  // guarded by mu
  common::Status registered;
  // Waited for through the mutex: MinGW's atomic wait can lose the wake-up.
  bool mainDone = false;  // guarded by mu
  std::condition_variable mainLeft;
  std::atomic<bool> busy{false};
};

Host& TheHost() {
  static Host host;
  return host;
}

// Reports a state; pending states carry a moving checkpoint and the wait hint. Start pending and
// Running accept Stop, Shutdown and Preshutdown (a start that never comes can still be stopped);
// Stop pending and Stopped accept nothing.
void SetState(Host& h, DWORD state, DWORD exitCode = NO_ERROR) {
  std::lock_guard<std::mutex> lock(h.mu);
  bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  h.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  h.status.dwCurrentState = state;
  h.status.dwControlsAccepted =
      state == SERVICE_RUNNING || state == SERVICE_START_PENDING
          ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
          : 0;
  h.status.dwWin32ExitCode = exitCode;
  h.status.dwServiceSpecificExitCode = 0;
  h.status.dwCheckPoint = pending ? h.status.dwCheckPoint + 1 : 0;
  h.status.dwWaitHint = pending ? kPendingWaitHintMs : 0;
  SetServiceStatus(h.statusHandle, &h.status);
}

class Sink final : public ServiceStatusSink {
 public:
  explicit Sink(Host& h) : h_(h) {}
  void Report(ServiceState state) override { SetState(h_, static_cast<DWORD>(state)); }

 private:
  Host& h_;
};

// On the dispatcher's thread; hands the request over without blocking.
DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto& h = *static_cast<Host*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP: h.handler->Control(ServiceControl::kStop); return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN: h.handler->Control(ServiceControl::kShutdown); return NO_ERROR;
    case SERVICE_CONTROL_PRESHUTDOWN: h.handler->Control(ServiceControl::kPreshutdown); return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: h.handler->Control(ServiceControl::kInterrogate); return NO_ERROR;
    case kUserControlCode: h.handler->Control(ServiceControl::kUserDefined); return NO_ERROR;
    default: h.handler->Control(ServiceControl::kOther); return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  Host& h = TheHost();
  h.statusHandle = RegisterServiceCtrlHandlerExW(h.name.c_str(), OnControl, &h);
  if (h.statusHandle == nullptr) {
    h.registered = common::Fail(LastApiError("não foi possível registrar o serviço no gerenciador"));
  } else {
    SetState(h, SERVICE_START_PENDING);
    Sink sink(h);
    int code = h.handler->Execute(sink);
    SetState(h, SERVICE_STOPPED, static_cast<DWORD>(code));
  }
  std::lock_guard<std::mutex> lock(h.mu);
  h.mainDone = true;
  h.mainLeft.notify_all();
}

}  // namespace

common::Status RunServiceHost(std::string_view name, ServiceHandler& handler) {
  Host& h = TheHost();
  if (h.busy.exchange(true)) return common::Fail("este processo já hospeda um serviço");
  h.name = Widen(name);
  h.handler = &handler;
  h.registered = {};
  {
    std::lock_guard<std::mutex> lock(h.mu);
    h.mainDone = false;
  }
  std::wstring tableName = h.name;
  SERVICE_TABLE_ENTRYW table[] = {{tableName.data(), ServiceMain}, {nullptr, nullptr}};
  // Returns once the service has reported Stopped (or at once when no service manager started us).
  bool dispatched = StartServiceCtrlDispatcherW(table) != FALSE;
  common::Status out;
  if (!dispatched) {
    out = common::Fail(LastApiError("o gerenciador de serviços não iniciou este processo"));
  } else {
    // The entry point's thread may still be on its way out of the host after the Stopped report.
    std::unique_lock<std::mutex> lock(h.mu);
    h.mainLeft.wait(lock, [&] { return h.mainDone; });
    out = h.registered;
  }
  h.busy = false;
  return out;
}

}  // namespace platform
