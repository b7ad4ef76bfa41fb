// The interactive desktop on Windows: message boxes, the elevated restart through the shell, and
// the top-level windows of the calling thread's desktop.

#include <windows.h>
#include <shellapi.h>

#include <unordered_map>

#include "common/text.h"
#include "platform/cmdline.h"
#include "platform/desktop.h"
#include "platform/wide_windows.h"
#include "platform/win_code.h"
#include "platform/win_error_windows.h"

namespace platform {
namespace {

HWND AsWindow(int64_t handle) { return reinterpret_cast<HWND>(static_cast<intptr_t>(handle)); }

// A window's title and class without sending it a message, so a hung owner cannot stall us.
std::string TitleOf(HWND h) {
  wchar_t buf[1024];
  int n = InternalGetWindowText(h, buf, static_cast<int>(std::size(buf)));
  return Narrow(std::wstring_view(buf, static_cast<size_t>(n > 0 ? n : 0)));
}

std::string ClassOf(HWND h) {
  wchar_t buf[256];
  int n = GetClassNameW(h, buf, static_cast<int>(std::size(buf)));
  return Narrow(std::wstring_view(buf, static_cast<size_t>(n > 0 ? n : 0)));
}

BOOL CALLBACK Collect(HWND h, LPARAM out) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  WindowInfo w;
  w.handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(h));
  w.pid = static_cast<int>(pid);
  w.cls = ClassOf(h);
  w.title = TitleOf(h);
  reinterpret_cast<std::vector<WindowInfo>*>(out)->push_back(std::move(w));
  return TRUE;
}

std::wstring SelfPath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return buf.substr(0, n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

int ShowMessageBox(std::string_view title, std::string_view text, unsigned flags) {
  return MessageBoxW(nullptr, Widen(text).c_str(), Widen(title).c_str(), flags);
}

common::Result<int> RelaunchAsAdmin(const std::vector<std::string>& args, int64_t owner) {
  std::wstring self = SelfPath();
  if (self.empty()) return common::Fail(LastApiError("caminho do programa desconhecido"));
  std::wstring params = Widen(JoinWindowsCommandLine(args));
  // The shell may hand the start to extensions that need COM on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  // The process handle gives the id; NOASYNC because the caller usually ends right after.
  sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  sei.hwnd = AsWindow(owner);
  sei.lpVerb = L"runas";
  sei.lpFile = self.c_str();
  sei.lpParameters = params.c_str();
  sei.nShow = SW_SHOWNORMAL;
  BOOL ok = ShellExecuteExW(&sei);
  DWORD code = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!ok) {
    if (code == ERROR_CANCELLED) return common::Fail(CodeError(kErrCancelled, "A operação foi cancelada pelo usuário."));
    return common::Fail(ApiError(code, "não foi possível iniciar o programa como administrador"));
  }
  if (sei.hProcess == nullptr) return common::Fail(CodeError(kErrNotImplemented, "o sistema não informou o processo iniciado"));
  int pid = static_cast<int>(GetProcessId(sei.hProcess));
  CloseHandle(sei.hProcess);
  if (pid == 0) return common::Fail(LastApiError("GetProcessId"));
  return pid;
}

std::vector<WindowInfo> TopLevelWindows() {
  std::vector<WindowInfo> out;
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

bool PostClose(int64_t handle) {
  HWND h = AsWindow(handle);
  return ::IsWindow(h) && PostMessageW(h, WM_CLOSE, 0, 0);
}

void KillByWindowTitlePrefix(std::string_view prefix) {
  const auto want = common::AsciiLower(prefix);
  const int self = static_cast<int>(GetCurrentProcessId());
  // Per owner: its matching windows, and whether it also shows any other window.
  struct Owner {
    std::vector<HWND> matching;
    bool showsOthers = false;
  };
  std::unordered_map<int, Owner> owners;
  for (const auto& w : TopLevelWindows()) {
    if (w.pid == self || w.pid == 0) continue;
    HWND h = AsWindow(w.handle);
    if (common::StartsWith(common::AsciiLower(w.title), want)) {
      owners[w.pid].matching.push_back(h);
    } else if (IsWindowVisible(h)) {
      owners[w.pid].showsOthers = true;
    }
  }
  for (auto& [pid, o] : owners) {
    if (o.matching.empty()) continue;
    if (o.showsOthers) {
      // A browser with the user's own pages beside the kiosk: only the kiosk windows are asked to close.
      for (HWND h : o.matching) PostMessageW(h, WM_CLOSE, 0, 0);
      continue;
    }
    HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (p == nullptr) continue;
    TerminateProcess(p, 1);
    CloseHandle(p);
  }
}

bool IsWindow(int64_t handle) { return ::IsWindow(AsWindow(handle)) != FALSE; }

std::pair<int, int> ScreenSize() {
  int w = GetSystemMetrics(SM_CXSCREEN);
  int h = GetSystemMetrics(SM_CYSCREEN);
  if (w <= 0 || h <= 0) return {0, 0};
  return {w, h};
}

// The test browser of the Linux stand-in registers its windows; real windows need no registry.
common::Result<int64_t> RegisterWindow(const WindowInfo&) {
  return common::Fail(CodeError(kErrNotImplemented, "janelas são registradas só no substituto do Linux"));
}

void UnregisterWindow(int64_t) {}

}  // namespace platform
