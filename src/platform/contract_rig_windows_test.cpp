// The contract machine on Windows: the system's own registry and service manager; the test
// service program lies beside this test program.

#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "contract_rig_test.h"
#include "platform/cmdline.h"
#include "platform/wide_windows.h"
#include "platform/win_error_windows.h"
#include "support/wine.h"

namespace platform::contract {
namespace {

// Deleter that lets ScHandle close service-manager and service handles with CloseServiceHandle.
struct ScClose {
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScClose>;

// The running program's path, cut at its last slash or backslash, gives its folder.
std::string SelfFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return Narrow(buf.substr(0, buf.find_last_of(L"\\/")));
}

// A QueryServiceConfig2W block of the given kind.
std::vector<BYTE> Config2(SC_HANDLE s, DWORD level) {
  // The first call, with no buffer, only reports the size needed.
  DWORD needed = 0;
  QueryServiceConfig2W(s, level, nullptr, 0, &needed);
  // At least one byte so data() is never null; a failed query clears the buffer, and callers test
  // for empty.
  std::vector<BYTE> buf(needed > 0 ? needed : 1);
  if (!QueryServiceConfig2W(s, level, buf.data(), static_cast<DWORD>(buf.size()), &needed)) buf.clear();
  return buf;
}

// Runs against the system's own service manager: services are read back from it, and message boxes
// are answered by a thread that finds and clicks them.
class WindowsMachine final : public Machine {
 public:
  std::string ServiceCommandLine(const std::vector<std::string>& args) const override {
    std::vector<std::string> argv{SelfFolder() + "\\contract-service.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return JoinWindowsCommandLine(argv);
  }

  // Opens the manager only to connect and the service only to query its configuration, each handle
  // closed by ScHandle.
  common::Result<StoredService> Stored(std::string_view name) const override {
    ScHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!m) return common::Fail(LastApiError("OpenSCManagerW"));
    ScHandle s(OpenServiceW(m.get(), Widen(name).c_str(), SERVICE_QUERY_CONFIG));
    if (!s) return common::Fail(LastApiError("OpenServiceW"));
    DWORD needed = 0;
    // Size query first, then the real read into a buffer of that size.
    QueryServiceConfigW(s.get(), nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (!QueryServiceConfigW(s.get(), cfg, needed, &needed)) return common::Fail(LastApiError("QueryServiceConfigW"));
    StoredService out;
    out.config.name = std::string(name);
    out.config.displayName = Narrow(cfg->lpDisplayName);
    out.config.commandLine = Narrow(cfg->lpBinaryPathName);
    // Any start type other than automatic, such as demand or disabled, reads as false.
    out.config.autoStart = cfg->dwStartType == SERVICE_AUTO_START;
    auto desc = Config2(s.get(), SERVICE_CONFIG_DESCRIPTION);
    if (auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(desc.data()); !desc.empty() && d->lpDescription != nullptr) {
      out.config.description = Narrow(d->lpDescription);
    }
    auto fa = Config2(s.get(), SERVICE_CONFIG_FAILURE_ACTIONS);
    if (auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(fa.data()); !fa.empty()) {
      for (DWORD i = 0; i < f->cActions; ++i) {
        if (f->lpsaActions[i].Type == SC_ACTION_RESTART) {
          // Only restart actions are kept, with delays turned from milliseconds to seconds: 5000
          // becomes 5.
          out.recovery.restartDelays.emplace_back(f->lpsaActions[i].Delay / 1000);
        }
      }
      // The interface's "never reset" is the manager's INFINITE.
      out.recovery.resetAfter = std::chrono::seconds(f->dwResetPeriod == INFINITE ? 0 : f->dwResetPeriod);
    }
    auto flag = Config2(s.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG);
    if (!flag.empty()) {
      // Left at its default when the flag block could not be read.
      out.recovery.nonCrashFailures = reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(flag.data())->fFailureActionsOnNonCrashFailures != FALSE;
    }
    return out;
  }

  // What wine's service manager (8.0) was seen not to do; the real Windows does all but the last.
  std::string Lacks(Facility f) const override {
    // Lacked on every Windows; kRefusePrompt is lacked too, on real Windows with a different
    // reason than under wine.
    if (f == Facility::kWithoutAdmin) return "this test cannot drop its administrator rights on Windows";
    if (f == Facility::kRefusePrompt && !wine_) return "the elevation prompt sits on the secure desktop, out of a test's reach";
    // Real Windows offers every other facility.
    if (!wine_) return "";
    switch (f) {
      case Facility::kRecovery: return "wine carries out no recovery actions";
      case Facility::kNonCrashFlag: return "wine refuses the non-crash failure flag (code 124)";
      case Facility::kCrashDetection:
        return "wine does not notice a service process that ended without reporting Stopped (it stays Running)";
      case Facility::kMarkForDelete: return "wine removes a running service at once instead of marking it";
      case Facility::kDelayedRestart: return "wine's powershell.exe runs no command";
      // These break out to "", so they are available under wine as well.
      case Facility::kDelayedRestartByCommand: break;
      case Facility::kWithoutAdmin: break;
      case Facility::kServiceSession: break;
      case Facility::kRefusePrompt: return "wine shows no elevation prompt to refuse";
    }
    return "";
  }

  // Runs fn unchanged; Lacks(kWithoutAdmin) already tells the tables to skip cases that need it.
  void WithoutAdmin(const std::function<void()>& fn) const override { fn(); }

  // The box is looked for among this process's top-level windows (a dialog of class #32770) and its
  // button is pressed through the dialog, as a click would (WM_COMMAND with the button's id).
  void AnswerNextBox(const std::string& title, int button) override {
    // A previous answerer is stopped and joined first, so only one thread at a time writes seen_.
    if (answerer_.joinable()) {
      answerer_.request_stop();
      answerer_.join();
    }
    // Cleared so that AnsweredBox gives an empty result when no box appears within the 60 seconds.
    seen_ = {};
    answerer_ = std::jthread([this, want = Widen(title), button](std::stop_token stop) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // Polls every 20 milliseconds until a box turns up, a stop is requested or 60 seconds pass.
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
        if (HWND box = FindBox(want)) {
          wchar_t text[2048] = {};
          // The shown text is read from the dialog control with id 0xFFFF.
          GetDlgItemTextW(box, 0xFFFF, text, static_cast<int>(std::size(text)));
          seen_ = {Narrow(want), Narrow(text)};
          HWND b = GetDlgItem(box, button);
          // A missing button is noted at the front of the recorded text, so the test can see it.
          if (b == nullptr) seen_.text = "(sem o botão " + std::to_string(button) + ") " + seen_.text;
          // Without the button the box is still closed, by whichever it has, so the test goes on.
          int id = button;
          // The requested button is tried first, then OK, Cancel, No and Yes; the first one the
          // box has is pressed.
          for (int other : {button, IDOK, IDCANCEL, IDNO, IDYES}) {
            if (GetDlgItem(box, other) != nullptr) {
              id = other;
              break;
            }
          }
          // SendMessageW waits until the dialog has handled the command.
          SendMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
          // One box per call: the thread ends after pressing it.
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }

  SeenBox AnsweredBox() override {
    // Waits for the answerer, up to its 60 seconds when no box comes; seen_ is read only after the
    // join.
    if (answerer_.joinable()) answerer_.join();
    return seen_;
  }

  void RefuseNextPrompt() override {}

 private:
  struct Search {
    std::wstring title;
    HWND found = nullptr;
  };

  // EnumWindows callback: returning FALSE stops the enumeration at the first match.
  static BOOL CALLBACK Match(HWND h, LPARAM p) {
    auto* s = reinterpret_cast<Search*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[64] = {}, title[512] = {};
    GetClassNameW(h, cls, 64);
    InternalGetWindowText(h, title, 512);
    // A match must belong to this process, be of the dialog class and carry exactly the wanted
    // title.
    if (pid == GetCurrentProcessId() && std::wstring_view(cls) == L"#32770" && s->title == title) {
      s->found = h;
      return FALSE;
    }
    return TRUE;
  }

  static HWND FindBox(const std::wstring& title) {
    Search s{title};
    EnumWindows(Match, reinterpret_cast<LPARAM>(&s));
    return s.found;
  }

  // Checked once, when the machine is made.
  bool wine_ = testsupport::UnderWine();
  SeenBox seen_;
  // Destroyed first, so the jthread asks its thread to stop and joins it while seen_ still exists.
  std::jthread answerer_;  // last: joined before the rest goes
};

}  // namespace

// The argument is ignored: the system's own service manager is always reachable.
std::unique_ptr<Machine> StartMachine(bool) { return std::make_unique<WindowsMachine>(); }

// The helper program lies in the same folder as this test program.
std::string ChildProgram() { return SelfFolder() + "\\contract-child.exe"; }

}  // namespace platform::contract
