// Windows implementation of the platform interface.

#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/env.h"
#include "platform/cmdline.h"
#include "platform/path_compare.h"
#include "platform/system.h"
#include "platform/wide_windows.h"
#include "platform/win_code.h"
#include "platform/win_error_windows.h"
#include "platform/win_handle_windows.h"

namespace platform {
namespace {

// The folder a known-folder identifier names ("" when the system does not know it).
std::string KnownFolderPath(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) out = Narrow(path);
  CoTaskMemFree(path);
  return out;
}

using Handle = OwnedHandle;

// This process's parent, as the process list records it.
common::Result<DWORD> ParentProcessId() {
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) {
    return common::Fail(LastApiError("não foi possível listar os processos"));
  }
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == self) return e.th32ParentProcessID;
  }
  return common::Fail("o processo atual não está na lista de processos");
}

uint64_t StartTimeOf(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::wstring WindowsFolder() {
  wchar_t buf[MAX_PATH];
  UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring(L"C:\\Windows");
}

// The service manager's program: services.exe in the system folder.
std::wstring ServiceManagerProgram() {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  std::wstring dir = n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring(L"C:\\Windows\\System32");
  return dir + L"\\services.exe";
}

class WindowsSystem final : public System {
 public:
  common::Result<std::string> SelfPath() override {
    std::wstring buf(MAX_PATH, L'\0');
    while (true) {
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return common::Fail(CodeError(static_cast<int>(GetLastError()), "caminho do programa desconhecido"));
      if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
      buf.resize(buf.size() * 2);
    }
  }

  std::string Folder(KnownFolder f) override {
    struct Rule {
      std::vector<const char*> vars;
      const KNOWNFOLDERID* id;  // the system's default when the variables are empty
    };
    static const Rule rules[] = {
        {{"ProgramW6432", "ProgramFiles"}, &FOLDERID_ProgramFiles},
        {{"ProgramFiles(x86)"}, &FOLDERID_ProgramFilesX86},
        {{"ProgramData", "ALLUSERSPROFILE"}, &FOLDERID_ProgramData},
        {{"PUBLIC"}, &FOLDERID_Public},
        {{"SystemDrive"}, nullptr},
    };
    const Rule& r = rules[static_cast<int>(f)];
    for (auto key : r.vars) {
      auto v = common::EnvOr(key, "");
      if (!v.empty()) return v;
    }
    if (r.id != nullptr) return KnownFolderPath(*r.id);
    // The drive of the Windows folder.
    std::string win = KnownFolderPath(FOLDERID_Windows);
    return win.size() >= 2 && win[1] == ':' ? win.substr(0, 2) : "C:";
  }

  bool IsElevated() override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION e{};
    DWORD n = 0;
    bool elevated = GetTokenInformation(token, TokenElevation, &e, sizeof e, &n) && e.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
  }

  // The service manager creates a service's process itself, so that process's parent is the
  // manager's own process, services.exe of the system folder; this holds on Windows and under wine
  // alike. Session 0 or the lack of a console would not do: scheduled tasks and remote shells run
  // that way too. Asking the dispatcher would not do either: once connected it serves the service,
  // it cannot be asked and let go. A parent that ended may leave its id to a newer process, so the
  // parent must also have started before this process. Only the process list is read: a console
  // start never waits here.
  common::Result<bool> StartedByServiceManager() override {
    auto parent = ParentProcessId();
    if (!parent) return common::Fail(parent.error());
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *parent));
    if (!process) {
      // The parent is gone (an ended console or launcher), or it is a process we may not look at,
      // which the manager's is not to a service it started.
      return false;
    }
    std::wstring image(MAX_PATH, L'\0');
    DWORD n = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &n)) {
      return common::Fail(LastApiError("não foi possível ler o programa do processo pai"));
    }
    image.resize(n);
    const std::wstring manager = ServiceManagerProgram();
    if (CompareStringOrdinal(image.c_str(), static_cast<int>(image.size()), manager.c_str(),
                             static_cast<int>(manager.size()), TRUE) != CSTR_EQUAL) {
      return false;
    }
    uint64_t parentStart = StartTimeOf(process.get());
    uint64_t selfStart = StartTimeOf(GetCurrentProcess());
    return parentStart != 0 && selfStart != 0 && parentStart <= selfStart;
  }

  // "explorer.exe <url>", hidden, not waited for: the new explorer hands the URL to the desktop's
  // running shell, which opens the default browser as the signed-in user. Opened from this process
  // (ShellExecute), the browser would inherit its token, an administrator's in an installer. The
  // program is named by its full path in the Windows folder, never looked up along a search path.
  common::Status OpenURL(std::string_view url) override {
    const std::wstring explorer = WindowsFolder() + L"\\explorer.exe";
    std::wstring line = Widen(JoinWindowsCommandLine({Narrow(explorer), std::string(url)}));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(explorer.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &si, &pi)) {
      return common::Fail(LastApiError("não foi possível abrir o navegador padrão"));
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
  }
};

}  // namespace

System& Default() {
  static WindowsSystem* s = new WindowsSystem();
  return *s;
}

std::string HostName() {
  wchar_t buf[256];
  DWORD n = sizeof buf / sizeof buf[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  return Narrow(std::wstring_view(buf, n));
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (!IsPathSeparator(out.back())) out.push_back('\\');
  out.append(b);
  return out;
}

std::string DirName(std::string_view path) {
  auto i = path.find_last_of("\\/");
  if (i == std::string_view::npos) return "";
  // "C:\" and "\" keep their separator: they are roots.
  if (i == 0 || (i == 2 && path[1] == ':')) return std::string(path.substr(0, i + 1));
  return std::string(path.substr(0, i));
}

}  // namespace platform
