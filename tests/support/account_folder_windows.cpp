#include "support/account_folder.h"

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace testsupport {
namespace {

// This process's user as an SDDL name ("S-1-5-21-..."); "" when it cannot be read.
std::wstring ThisUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  std::wstring out;
  LPWSTR text = nullptr;
  if (size != 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
    out = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return out;
}

}  // namespace

std::string MakeFolderOfThisAccount(const std::string& path) {
  const std::wstring sid = ThisUserSid();
  if (sid.empty()) return "sem o usuário do processo (" + std::to_string(GetLastError()) + ")";
  // Owned by the user, who also has full control of it, as a folder the user made in ProgramData.
  const std::wstring sddl = L"O:" + sid + L"D:(A;OICI;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return "descritor recusado (" + std::to_string(GetLastError()) + ")";
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const bool made = CreateDirectoryW(wide.c_str(), &sa) != FALSE;
  const DWORD e = GetLastError();
  LocalFree(sd);
  return made ? "" : "CreateDirectoryW falhou (" + std::to_string(e) + ")";
}

}  // namespace testsupport
