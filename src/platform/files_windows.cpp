#include <windows.h>
#include <aclapi.h>

#include <iterator>
#include <vector>

#include "platform/crypto.h"
#include "platform/entry_handle_windows.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/wide_windows.h"
#include "platform/win_code.h"
#include "platform/win_error_windows.h"

namespace platform {
namespace {

// Removes `path`, whose attributes (as its folder lists them, of the entry itself) are `attrs`; the
// first failure, after removing all it could. A link of any kind (a junction, a symbolic link, any
// reparse point) is removed itself and never entered, so what it points to stays: a user who may
// write a folder that an administrator removes must not get a system folder emptied through it.
// (The standard library's remove_all on this system follows a junction into its target.)
DWORD RemoveEntry(const std::wstring& path, DWORD attrs, std::wstring& failed) {
  auto note = [&](DWORD e, DWORD first) {
    if (first == ERROR_SUCCESS && e != ERROR_SUCCESS) failed = path;
    return first == ERROR_SUCCESS ? e : first;
  };
  const bool dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  DWORD first = ERROR_SUCCESS;
  if (dir && !link) {
    WIN32_FIND_DATAW fd{};
    HANDLE find = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if (e != ERROR_FILE_NOT_FOUND && e != ERROR_NO_MORE_FILES) return note(e, first);
    } else {
      do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring inner;
        DWORD e = RemoveEntry(path + L"\\" + name, fd.dwFileAttributes, inner);
        if (first == ERROR_SUCCESS && e != ERROR_SUCCESS) {
          first = e;
          failed = inner;
        }
      } while (FindNextFileW(find, &fd));
      FindClose(find);
    }
  }
  // A read-only entry refuses deletion; it goes all the same, as the folder it is in does.
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  // A folder link is removed with RemoveDirectoryW, which takes the link and leaves its target.
  BOOL ok = dir ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  DWORD e = ok ? ERROR_SUCCESS : GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) e = ERROR_SUCCESS;
  return note(e, first);
}

}  // namespace

common::Status RemoveAllChecked(const std::string& dir) {
  // Windows itself refuses to delete a running program (code 5 or 32); what was removed before
  // that stays removed, as with Explorer.
  const std::wstring root = Widen(dir);
  DWORD attrs = GetFileAttributesW(root.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return common::Fail(ApiError(e, "não foi possível remover " + dir));
  }
  std::wstring failed;
  if (DWORD e = RemoveEntry(root, attrs, failed); e != ERROR_SUCCESS) {
    return common::Fail(ApiError(e, "não foi possível remover " + Narrow(failed)));
  }
  return {};
}

common::Status DeleteAtReboot(const std::string& path) {
  // Needs administrator rights: the list lives in the registry's session manager key.
  if (!MoveFileExW(Widen(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
    return common::Fail(CodeError(static_cast<int>(GetLastError()), "não foi possível marcar " + path +
                                                                         " para remoção na reinicialização"));
  return {};
}

// The marks live in the session manager's PendingFileRenameOperations (REG_MULTI_SZ) as pairs of
// source and target, sources written as "\??\" and the full path; a deletion has an empty target.
// Needs administrator rights, as the marking does.
namespace {
constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingRenames[] = L"PendingFileRenameOperations";

std::wstring Backslashed(std::wstring p) {
  for (auto& c : p) {
    if (c == L'/') c = L'\\';
  }
  if (p.starts_with(L"\\??\\")) p.erase(0, 4);
  return p;
}

// The (source, target) pairs of a REG_MULTI_SZ text of `n` characters; total on any content.
std::vector<std::pair<std::wstring, std::wstring>> RenamePairs(const wchar_t* text, size_t n) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  size_t p = 0;
  auto next = [&] {
    size_t start = p;
    while (p < n && text[p] != L'\0') ++p;
    std::wstring s(text + start, p - start);
    if (p < n) ++p;
    return s;
  };
  while (p < n) {
    std::wstring source = next();
    if (source.empty()) break;  // the closing empty string
    out.emplace_back(std::move(source), next());
  }
  return out;
}
}  // namespace

common::Status KeepAtReboot(const std::string& path) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return common::Fail(CodeError(static_cast<int>(rc), "não foi possível abrir a lista de remoções pendentes"));
  auto fail = [&](LSTATUS code, const std::string& what) {
    RegCloseKey(key);
    return common::Fail(CodeError(static_cast<int>(code), what));
  };
  DWORD type = 0, size = 0;
  rc = RegQueryValueExW(key, kPendingRenames, nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) {
    RegCloseKey(key);
    return {};
  }
  if (rc != ERROR_SUCCESS) return fail(rc, "não foi possível ler a lista de remoções pendentes");
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = size;
  rc = RegQueryValueExW(key, kPendingRenames, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got);
  if (rc != ERROR_SUCCESS) return fail(rc, "não foi possível ler a lista de remoções pendentes");
  if (type != REG_MULTI_SZ) {
    RegCloseKey(key);
    return {};
  }

  const std::wstring wanted = Backslashed(Widen(path));
  auto pairs = RenamePairs(text.data(), got / sizeof(wchar_t));
  std::wstring kept;
  bool dropped = false;
  for (const auto& [source, target] : pairs) {
    std::wstring plain = Backslashed(source);
    if (target.empty() &&
        CompareStringOrdinal(plain.c_str(), -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL) {
      dropped = true;
      continue;
    }
    kept += source;
    kept.push_back(L'\0');
    kept += target;
    kept.push_back(L'\0');
  }
  if (!dropped) {
    RegCloseKey(key);
    return {};
  }
  if (kept.empty()) {
    rc = RegDeleteValueW(key, kPendingRenames);
  } else {
    kept.push_back(L'\0');
    rc = RegSetValueExW(key, kPendingRenames, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                        static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
  }
  if (rc != ERROR_SUCCESS) return fail(rc, "não foi possível regravar a lista de remoções pendentes");
  RegCloseKey(key);
  return {};
}

// Windows carries the marks out itself at the next start.
void ApplyRebootDeletes() {}

namespace {

struct WellKnown {
  BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
  PSID sid() { return bytes; }
};

bool MakeSid(WELL_KNOWN_SID_TYPE type, WellKnown& out) {
  DWORD size = sizeof out.bytes;
  return CreateWellKnownSid(type, nullptr, out.sid(), &size) != FALSE;
}

common::Status Fail(DWORD code, const std::string& what) {
  return common::Fail(CodeError(static_cast<int>(code), what));
}

// Opens the entry itself (a link, not its target) to change its owner and access list.
HANDLE OpenForSecurity(const std::wstring& path) {
  return CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Takes away the entry at `path`, which was found to be a link or a file with several names, by a
// handle of its own that is checked again: the link itself goes, what it points to stays.
common::Status RemoveStray(const std::wstring& path) {
  OwnedHandle h = OpenEntry(path, kDeleteAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!h) return Fail(GetLastError(), "não foi possível apagar " + Narrow(path));
  DWORD attrs = 0;
  if (!EntryAttributes(h.get(), attrs)) return Fail(GetLastError(), "não foi possível apagar " + Narrow(path));
  if (DWORD e = DeleteByHandle(h.get(), attrs); e != ERROR_SUCCESS) return Fail(e, "não foi possível apagar " + Narrow(path));
  return {};
}

// Gives every entry below `dir` the owner and only the entries it inherits, after taking away what
// would lead elsewhere: a link of any kind and a file with more than one name (a hard link of a file
// elsewhere, which the administrators would then own). The first failure.
common::Status ResetBelow(const std::wstring& dir, PSID owner, PACL empty) {
  common::Status first;
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES) return {};
    return Fail(e, "não foi possível listar " + Narrow(dir));
  }
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = dir + L"\\" + name;
    auto note = [&](common::Status st) {
      if (!st && first) first = std::move(st);
    };
    OwnedHandle h(OpenForSecurity(path));
    if (!h) {
      note(Fail(GetLastError(), "não foi possível abrir " + Narrow(path)));
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) {
      note(Fail(GetLastError(), "não foi possível ler " + Narrow(path)));
      continue;
    }
    const bool isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (isLink || (!isDir && info.nNumberOfLinks > 1)) {
      h.Reset();
      note(RemoveStray(path));
      continue;
    }
    DWORD rc = SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                               owner, nullptr, empty, nullptr);
    if (rc != ERROR_SUCCESS) note(Fail(rc, "não foi possível proteger " + Narrow(path)));
    h.Reset();
    if (isDir) note(ResetBelow(path, owner, empty));
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  return first;
}

}  // namespace

// The folder gets the administrators as its owner (an owner may always rewrite the access list, so
// a user who made the folder beforehand must not stay one) and a protected list: full control for
// the system and the administrators, inherited by everything inside, nothing from the parent. What
// is already inside gets the same owner and only the inherited entries, so a file planted there
// with an entry of its own is closed too. Links are never followed: a link inside is removed
// itself, not what it points to, and so is a file with several names (a hard link to a file
// elsewhere); a data root that is a link is refused.
common::Status ProtectAdminOnly(const std::string& dir) {
  WellKnown system, admins;
  if (!MakeSid(WinLocalSystemSid, system) || !MakeSid(WinBuiltinAdministratorsSid, admins))
    return Fail(GetLastError(), "não foi possível montar os grupos do sistema");
  const DWORD aclSize = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE);
  std::vector<BYTE> aclBytes(aclSize);
  auto* acl = reinterpret_cast<PACL>(aclBytes.data());
  const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system.sid()) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, admins.sid()))
    return Fail(GetLastError(), "não foi possível montar a lista de acesso");
  ACL emptyAcl{};
  if (!InitializeAcl(&emptyAcl, sizeof emptyAcl, ACL_REVISION)) return Fail(GetLastError(), "não foi possível montar a lista de acesso");

  const std::wstring root = Widen(dir);
  HANDLE h = OpenForSecurity(root);
  if (h == INVALID_HANDLE_VALUE) return Fail(GetLastError(), "não foi possível abrir " + dir);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    return Fail(kErrAccessDenied, dir + " não é uma pasta comum (um link ou um arquivo)");
  }
  DWORD rc = SetSecurityInfo(h, SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             admins.sid(), nullptr, acl, nullptr);
  CloseHandle(h);
  if (rc != ERROR_SUCCESS) return Fail(rc, "não foi possível proteger " + dir);
  return ResetBelow(root, admins.sid(), &emptyAcl);
}

std::string_view ExecutableMagic() { return "MZ"; }

common::Result<std::string> MakePrivateFolder(const std::string& parent, std::string_view prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // A taken name is drawn again; a hundred in a row means something else is wrong.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (!SecureRandom(random, sizeof random)) return common::Fail("não foi possível sortear o nome da pasta");
    std::string name(prefix);
    for (unsigned char r : random) name.push_back(kLetters[r % (sizeof kLetters - 1)]);
    std::string path = JoinPath(parent, name);
    if (CreateDirectoryW(Widen(path).c_str(), nullptr)) return path;
    DWORD e = GetLastError();
    if (e != ERROR_ALREADY_EXISTS) {
      return common::Fail(CodeError(static_cast<int>(e), "não foi possível criar a pasta " + path));
    }
  }
  return common::Fail(CodeError(ERROR_ALREADY_EXISTS, "não foi possível criar uma pasta nova em " + parent));
}

std::string TempFolder() {
  wchar_t buf[MAX_PATH + 2] = {};
  DWORD n = GetTempPathW(static_cast<DWORD>(std::size(buf)), buf);
  if (n == 0 || n >= std::size(buf)) return ".";
  std::wstring dir(buf, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return Narrow(dir);
}

std::string FileURL(const std::string& path) {
  std::string out = "file:///";
  for (char c : path) out.push_back(c == '\\' ? '/' : c);
  return out;
}

}  // namespace platform
