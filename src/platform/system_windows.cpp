// Windows implementation of the platform interface.

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "common/env.h"
#include "platform/system.h"
#include "platform/wide_windows.h"
#include "platform/win_code.h"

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

  // A process the service manager starts runs in session 0 without a console; the service host
  // (a later facility) answers this for certain. Until then only the explicit flag starts one.
  common::Result<bool> StartedByServiceManager() override { return false; }

  common::Status OpenURL(std::string_view url) override {
    auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Values up to 32 are errors (the documented contract of ShellExecute).
    if (r <= 32) return common::Fail(CodeError(static_cast<int>(r), "não foi possível abrir o navegador padrão"));
    return {};
  }
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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
  if (!IsSeparator(out.back())) out.push_back('\\');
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
