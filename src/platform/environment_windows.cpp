#include "platform/environment.h"

#include <cstdlib>

#include "platform/wide_windows.h"

namespace platform {

std::optional<std::string> GetEnv(std::string_view key) {
  const wchar_t* v = _wgetenv(Widen(key).c_str());
  if (v == nullptr) return std::nullopt;
  return Narrow(v);
}

void SetEnv(std::string_view key, std::string_view value) {
  // The C library's copy and the process block (what started programs inherit) both change.
  _wputenv_s(Widen(key).c_str(), Widen(value).c_str());
}

// An empty value removes the variable (the C library's documented rule).
void UnsetEnv(std::string_view key) { _wputenv_s(Widen(key).c_str(), L""); }

}  // namespace platform
