// Answers the message boxes of a program as a person at the desktop would, for the tests that
// drive an interactive Windows program under wine from Linux: it starts the program, finds each
// box by its title among the desktop's top-level windows, presses the button asked for, and writes
// what it saw to a log. The program itself is never told it is being tested.
//   box-answerer -log <file> [-limit <seconds>] [-as limited|admin] -answer <title>=<button id> ... -- <program> [args...]
// -as limited starts the program as this user without administrator rights, as a person who has
// not chosen "run as administrator" starts it (the limited half of the user's token); -as admin
// as one who has (this process's own elevated token). Without it the system chooses.
// The answers are used in order, each once. The log has one line per event, fields separated by
// tabs: "started <pid>", "box <pid> <title> <text, line breaks as \n> <button>", "ended <pid>
// <exit code>" for the started program and for every process that showed a box, "missing <title>"
// for an answer whose box never came within the limit. Exit status 0 when every answer found its
// box; 1 otherwise; 2 for a wrong command line. Under scripts/wine-desktop the status also goes to
// the file QUILLORA_EXIT_FILE names.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/cmdline.h"
#include "platform/wide_windows.h"

namespace {

using namespace std::chrono_literals;

struct Answer {
  std::wstring title;
  int button = 0;
};

struct Args {
  std::string log;
  std::chrono::seconds limit{300};
  std::vector<Answer> answers;
  std::vector<std::string> program;
  std::string as;  // "", "limited" or "admin"
};

bool Parse(const std::vector<std::string>& a, Args& out) {
  size_t i = 0;
  for (; i < a.size() && a[i] != "--"; ++i) {
    if (i + 1 >= a.size()) return false;
    if (a[i] == "-as") {
      out.as = a[++i];
      if (out.as != "limited" && out.as != "admin") return false;
    } else if (a[i] == "-log") {
      out.log = a[++i];
    } else if (a[i] == "-limit") {
      out.limit = std::chrono::seconds(std::stoi(a[++i]));
    } else if (a[i] == "-answer") {
      const std::string& v = a[++i];
      auto eq = v.rfind('=');
      if (eq == std::string::npos) return false;
      out.answers.push_back({platform::Widen(v.substr(0, eq)), std::stoi(v.substr(eq + 1))});
    } else {
      return false;
    }
  }
  if (i >= a.size() || out.log.empty()) return false;
  out.program.assign(a.begin() + static_cast<std::ptrdiff_t>(i) + 1, a.end());
  return !out.program.empty();
}

struct Found {
  std::wstring title;
  HWND box = nullptr;
};

BOOL CALLBACK Match(HWND h, LPARAM p) {
  auto* f = reinterpret_cast<Found*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[64] = {}, title[512] = {};
  GetClassNameW(h, cls, 64);
  InternalGetWindowText(h, title, 512);
  if (pid != GetCurrentProcessId() && std::wstring_view(cls) == L"#32770" && f->title == title && IsWindowVisible(h)) {
    f->box = h;
    return FALSE;
  }
  return TRUE;
}

std::string OneLine(const std::wstring& text) {
  std::string out;
  for (char c : platform::Narrow(text)) {
    if (c == '\n') out += "\\n";
    else if (c != '\r' && c != '\t') out.push_back(c);
  }
  return out;
}

class Log {
 public:
  explicit Log(const std::string& path) : out_(platform::Widen(path).c_str(), std::ios::binary | std::ios::app) {}
  void Line(const std::string& s) {
    out_ << s << "\n";
    out_.flush();
  }

 private:
  std::ofstream out_;
};

bool Elevated(HANDLE token) {
  TOKEN_ELEVATION e{};
  DWORD n = 0;
  return GetTokenInformation(token, TokenElevation, &e, sizeof e, &n) && e.TokenIsElevated != 0;
}

// A primary token of this user, limited (the half linked to this process's elevated token, or
// this process's own when it is not elevated) or elevated (this process's own); nothing when it
// has none of that kind.
HANDLE TokenOfKind(bool elevated) {
  HANDLE self = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &self)) return nullptr;
  HANDLE source = self;
  TOKEN_LINKED_TOKEN linked{};
  DWORD n = 0;
  if (Elevated(self) != elevated && GetTokenInformation(self, TokenLinkedToken, &linked, sizeof linked, &n)) {
    source = linked.LinkedToken;
  }
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(source, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary)) primary = nullptr;
  if (linked.LinkedToken != nullptr) CloseHandle(linked.LinkedToken);
  CloseHandle(self);
  if (primary != nullptr && Elevated(primary) != elevated) {
    CloseHandle(primary);
    return nullptr;
  }
  return primary;
}

// Once a box was answered, the next one can only come from a process seen so far: when all of
// them have ended, it never comes. (Before the first, the program may still be starting the copy
// that asks.)
bool AllEnded(const std::map<DWORD, HANDLE>& owners, int asked) {
  if (asked == 0) return false;
  for (const auto& [pid, h] : owners) {
    if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
  }
  return true;
}

int Run(const Args& args) {
  Log log(args.log);
  std::wstring line = platform::Widen(platform::JoinWindowsCommandLine(args.program));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  HANDLE token = args.as.empty() ? nullptr : TokenOfKind(args.as == "admin");
  if (!args.as.empty() && token == nullptr) {
    log.Line("failed\tsem um token " + args.as + " (" + std::to_string(GetLastError()) + ")");
    return 1;
  }
  BOOL started = token != nullptr
                     ? CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)
                     : CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  if (token != nullptr) CloseHandle(token);
  if (!started) {
    log.Line("failed\t" + std::to_string(GetLastError()));
    return 1;
  }
  CloseHandle(pi.hThread);
  log.Line("started\t" + std::to_string(pi.dwProcessId));
  // The processes seen, to report how each ended.
  std::map<DWORD, HANDLE> owners{{pi.dwProcessId, pi.hProcess}};

  const auto deadline = std::chrono::steady_clock::now() + args.limit;
  bool all = true;
  int asked = 0;
  for (const auto& want : args.answers) {
    Found f{want.title};
    while (f.box == nullptr && std::chrono::steady_clock::now() < deadline && !AllEnded(owners, asked)) {
      EnumWindows(Match, reinterpret_cast<LPARAM>(&f));
      if (f.box == nullptr) std::this_thread::sleep_for(50ms);
    }
    if (f.box == nullptr) {
      log.Line("missing\t" + platform::Narrow(want.title));
      all = false;
      break;
    }
    ++asked;
    DWORD pid = 0;
    GetWindowThreadProcessId(f.box, &pid);
    if (!owners.contains(pid)) {
      HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
      if (h != nullptr) owners[pid] = h;
    }
    wchar_t text[4096] = {};
    GetDlgItemTextW(f.box, 0xFFFF, text, static_cast<int>(std::size(text)));
    log.Line("box\t" + std::to_string(pid) + "\t" + platform::Narrow(want.title) + "\t" + OneLine(text) + "\t" +
             std::to_string(want.button));
    // As a click on the button would: the dialog gets the button's command.
    HWND button = GetDlgItem(f.box, want.button);
    SendMessageW(f.box, WM_COMMAND, MAKEWPARAM(want.button, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    // The same box must be gone before the next answer is looked for.
    while (IsWindow(f.box) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  }
  for (auto& [pid, h] : owners) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    WaitForSingleObject(h, static_cast<DWORD>(std::max<int64_t>(left.count(), 0)));
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(h, &code);
    log.Line("ended\t" + std::to_string(pid) + "\t" + std::to_string(code));
    CloseHandle(h);
  }
  return all ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  auto a = platform::NarrowArgs(argc, argv);
  Args args;
  int rc = 2;
  if (Parse(a, args)) {
    rc = Run(args);
  } else {
    std::fputs("uso: box-answerer -log <arquivo> [-limit <segundos>] [-as limited|admin] -answer <título>=<botão> ... -- <programa> [args...]\n", stderr);
  }
  if (auto file = _wgetenv(L"QUILLORA_EXIT_FILE"); file != nullptr && *file != L'\0') std::ofstream(file) << rc << "\n";
  return rc;
}
