// The Windows registry, always in its 64-bit view (KEY_WOW64_64KEY), so a 32-bit build would
// still write where the system and the uninstall list read.

#include <windows.h>
// windows.h maps these names to its own W functions; ours keep theirs.
#undef RegCreateKey
#undef RegGetValue
#undef RegDeleteValue
#undef RegDeleteTree

#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/registry.h"
#include "platform/wide_windows.h"
#include "platform/win_code.h"
#include "platform/win_error_windows.h"

namespace platform {
namespace {

struct KeyClose {
  void operator()(HKEY k) const { RegCloseKey(k); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose>;

struct RootKey {
  HKEY key;
  const char* name;
};

// In the order of Hive.
const RootKey& Root(Hive h) {
  static const RootKey roots[] = {{HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CURRENT_USER, "HKCU"}, {HKEY_USERS, "HKU"}};
  return roots[static_cast<int>(h)];
}

// The path without the backslashes at its ends, which the registry functions refuse.
std::wstring SubKey(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return Widen(path);
}

std::string Where(Hive hive, std::string_view path) { return std::string(Root(hive).name) + "\\" + std::string(path); }

common::Error Failure(LSTATUS code, std::string_view what, Hive hive, std::string_view path) {
  return ApiError(static_cast<DWORD>(code), std::string(what) + " " + Where(hive, path));
}

common::Result<KeyHandle> Open(Hive hive, std::string_view path, REGSAM access) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(Root(hive).key, SubKey(path).c_str(), 0, access | KEY_WOW64_64KEY, &key);
  if (rc != ERROR_SUCCESS) return common::Fail(Failure(rc, "não foi possível abrir a chave", hive, path));
  return KeyHandle(key);
}

common::Status SetValue(Hive hive, std::string_view path, std::string_view name, DWORD type, const void* data,
                        DWORD size) {
  auto key = Open(hive, path, KEY_SET_VALUE);
  if (!key) return common::Fail(key.error());
  LSTATUS rc = RegSetValueExW(key->get(), Widen(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
  if (rc != ERROR_SUCCESS) {
    return common::Fail(Failure(rc, "não foi possível gravar o valor " + std::string(name) + " em", hive, path));
  }
  return {};
}

}  // namespace

common::Status RegCreateKey(Hive hive, std::string_view path) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(Root(hive).key, SubKey(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return common::Fail(Failure(rc, "não foi possível criar a chave", hive, path));
  RegCloseKey(key);
  return {};
}

common::Status RegSetString(Hive hive, std::string_view path, std::string_view name, std::string_view value) {
  std::wstring text = Widen(value);
  // The stored text includes its terminating null, as readers of REG_SZ expect.
  return SetValue(hive, path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

common::Status RegSetNumber(Hive hive, std::string_view path, std::string_view name, uint32_t value) {
  DWORD v = value;
  return SetValue(hive, path, name, REG_DWORD, &v, sizeof v);
}

common::Result<RegValue> RegGetValue(Hive hive, std::string_view path, std::string_view name) {
  std::wstring sub = SubKey(path), value = Widen(name);
  // Texts are read as stored (no expansion of %variables%), the same as the other types.
  const DWORD flags = RRF_RT_ANY | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY;
  std::wstring buf(64, L'\0');
  DWORD type = 0;
  while (true) {
    DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    LSTATUS rc = RegGetValueW(Root(hive).key, sub.c_str(), value.c_str(), flags, &type, buf.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      // The value grew or was larger than the first guess: room for what it needs now.
      buf.assign(size / sizeof(wchar_t) + 2, L'\0');
      continue;
    }
    if (rc != ERROR_SUCCESS) {
      return common::Fail(Failure(rc, "não foi possível ler o valor " + std::string(name) + " de", hive, path));
    }
    RegValue out;
    if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD n = 0;
      std::memcpy(&n, buf.data(), sizeof n);
      out.isNumber = true;
      out.number = n;
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
      std::wstring_view text(buf.data(), size / sizeof(wchar_t));
      // Up to the first null: the stored terminator, or an early one in a value written by hand.
      text = text.substr(0, text.find(L'\0'));
      out.text = Narrow(text);
    }
    return out;
  }
}

common::Status RegDeleteValue(Hive hive, std::string_view path, std::string_view name) {
  auto key = Open(hive, path, KEY_SET_VALUE);
  if (!key) return common::Fail(key.error());
  LSTATUS rc = RegDeleteValueW(key->get(), Widen(name).c_str());
  if (rc != ERROR_SUCCESS) {
    return common::Fail(Failure(rc, "não foi possível apagar o valor " + std::string(name) + " de", hive, path));
  }
  return {};
}

common::Status RegDeleteTree(Hive hive, std::string_view path) {
  std::wstring sub = SubKey(path);
  // The hive itself is never deleted: an empty path names no key of it.
  if (sub.empty()) return common::Fail(Failure(ERROR_FILE_NOT_FOUND, "não foi possível apagar a chave", hive, path));
  // The parent is opened in the 64-bit view, and the key goes with all it holds.
  auto slash = sub.rfind(L'\\');
  std::wstring parent = slash == std::wstring::npos ? std::wstring() : sub.substr(0, slash);
  std::wstring leaf = slash == std::wstring::npos ? sub : sub.substr(slash + 1);
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(Root(hive).key, parent.c_str(), 0,
                             DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
  if (rc == ERROR_SUCCESS) {
    rc = RegDeleteTreeW(key, leaf.c_str());
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS) return common::Fail(Failure(rc, "não foi possível apagar a chave", hive, path));
  return {};
}

common::Result<std::vector<std::string>> RegSubKeys(Hive hive, std::string_view path) {
  std::vector<std::string> out;
  auto key = Open(hive, path, KEY_ENUMERATE_SUB_KEYS);
  if (!key) {
    // A key that is not there has no sub-keys.
    if (CodeOf(key.error()) == kErrFileNotFound) return out;
    return common::Fail(key.error());
  }
  // Key names hold at most 255 characters.
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    LSTATUS rc = RegEnumKeyExW(key->get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return common::Fail(Failure(rc, "não foi possível listar as sub-chaves de", hive, path));
    out.push_back(Narrow(std::wstring_view(name, len)));
  }
  return out;
}

}  // namespace platform
