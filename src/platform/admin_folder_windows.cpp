#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <fmt/format.h>

#include "platform/admin_folder.h"
#include "platform/wide_windows.h"
#include "platform/win_code.h"
#include "platform/win_handle_windows.h"

namespace platform {
namespace {

// The administrators as owner, then the protected list of the data folder: full control for the
// system and the administrators, inherited by what is inside, nothing from the parent.
constexpr wchar_t kAdminOnly[] = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The same list alone, for a token that may not name the administrators as owner: the folder then
// takes the token's default owner.
constexpr wchar_t kAdminOnlyList[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

DWORD CreateWith(const std::wstring& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return GetLastError();
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  DWORD e = CreateDirectoryW(path.c_str(), &sa) ? ERROR_SUCCESS : GetLastError();
  LocalFree(sd);
  return e;
}

// The entry itself: a junction or a symbolic link is opened as such, never followed.
OwnedHandle OpenEntry(const std::string& path) {
  return OwnedHandle(CreateFileW(Widen(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// A folder, not a link or any other reparse point.
bool IsPlainFolder(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

FolderOwner OwnerOfFolder(const std::string& path) {
  OwnedHandle h = OpenEntry(path);
  if (!h) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? FolderOwner::kNone : FolderOwner::kOther;
  }
  if (!IsPlainFolder(h.get())) return FolderOwner::kOther;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return FolderOwner::kOther;
  const bool ours =
      owner != nullptr && (IsWellKnown(owner, WinLocalSystemSid) || IsWellKnown(owner, WinBuiltinAdministratorsSid));
  LocalFree(sd);
  return ours ? FolderOwner::kAdmins : FolderOwner::kOther;
}

std::string FolderIdentity(const std::string& path) {
  OwnedHandle h = OpenEntry(path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h || !IsPlainFolder(h.get()) || !GetFileInformationByHandle(h.get(), &info)) return "";
  return fmt::format("{:08x}:{:08x}{:08x}", info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
}

common::Result<bool> MakeAdminOnlyFolder(const std::string& path) {
  const std::wstring wide = Widen(path);
  DWORD e = CreateWith(wide, kAdminOnly);
  if (e == ERROR_INVALID_OWNER) e = CreateWith(wide, kAdminOnlyList);
  if (e == ERROR_SUCCESS) return true;
  if (e == ERROR_ALREADY_EXISTS) return false;
  return common::Fail(CodeError(static_cast<int>(e), "não foi possível criar a pasta " + path));
}

}  // namespace platform
