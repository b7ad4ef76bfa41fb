#include <windows.h>

#include <filesystem>
#include <iterator>
#include <vector>

#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/wide_windows.h"
#include "platform/win_code.h"

namespace platform {
namespace fs = std::filesystem;

common::Status RemoveAllChecked(const std::string& dir) {
  // Windows itself refuses to delete a running program (sharing violation, code 32); what was
  // removed before that stays removed, as with Explorer.
  std::error_code ec;
  fs::remove_all(fs::path(Widen(dir)), ec);
  if (ec) return common::Fail(CodeError(ec.value(), "não foi possível remover " + dir + ": " + ec.message()));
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

common::Status ProtectAdminOnly(const std::string&) {
  return common::Fail(CodeError(kErrAccessDenied, "proteção de pasta para administradores ainda não disponível no Windows"));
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
