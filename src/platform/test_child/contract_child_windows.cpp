/*
 * Windows side of the helper program: arguments are split by CommandLineToArgvW, a child is
 * started with CreateProcessW from a command line joined by JoinWindowsCommandLine, and windows
 * are run on this thread's message loop. WindowProc and ShowWindows share g_ignoreClose and
 * g_open: each destroyed window lowers the count, and the last one posts WM_QUIT, which ends the
 * loop; otherwise a thread timer ends it after lifeMs.
 */
#include <windows.h>
#include <shellapi.h>

#include "contract_child.h"
#include "platform/cmdline.h"
#include "platform/wide_windows.h"

namespace contract_child {
namespace {

// Set by ShowWindows before any window exists, read on every WM_CLOSE.
bool g_ignoreClose = false;
// Windows created and not yet destroyed; reaching zero posts WM_QUIT.
int g_open = 0;

LRESULT CALLBACK WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // Returning 0 without DestroyWindow keeps the window; passing WM_CLOSE to DefWindowProcW would
    // destroy it.
    case WM_CLOSE:
      if (!g_ignoreClose) DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      if (--g_open == 0) PostQuitMessage(0);
      return 0;
    default: return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace

// The system's own parser, not ours: the contract checks our quoting against it.
std::vector<std::string> OwnArguments(int, char**) {
  int n = 0;
  // n counts the program name too, so the loop starts at 1.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(platform::Narrow(argv[i]));
  LocalFree(argv);
  return out;
}

int StartChild(const std::vector<std::string>& args) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // n equal to MAX_PATH means the path was cut short.
  if (n == 0 || n >= MAX_PATH) return -1;
  std::vector<std::string> argv{platform::Narrow(self)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring cmd = platform::Widen(platform::JoinWindowsCommandLine(argv));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the writable cmd.data().
  if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) return -1;
  // The child is never waited on, so both handles are closed at once and only its id is kept.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(pi.dwProcessId);
}

int ShowWindows(const std::string& cls, const std::vector<std::string>& titles, bool ignoreClose, int lifeMs) {
  g_ignoreClose = ignoreClose;
  std::wstring className = platform::Widen(cls);
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className.c_str();
  if (RegisterClassW(&wc) == 0) return 3;
  for (const auto& t : titles) {
    HWND h = CreateWindowExW(0, className.c_str(), platform::Widen(t).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                             200, 100, nullptr, nullptr, wc.hInstance, nullptr);
    if (h == nullptr) return 3;
    ++g_open;
  }
  // A timer with no window posts WM_TIMER with a null hwnd to this thread, which the loop below
  // treats as the end of lifeMs.
  SetTimer(nullptr, 0, static_cast<UINT>(lifeMs), nullptr);
  MSG m;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; both end the loop.
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER && m.hwnd == nullptr) break;
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace contract_child
