/*
 * Reads and changes the environment through the C library, with texts passed as bytes unchanged.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> GetEnv(std::string_view key) {
  const char* v = std::getenv(std::string(key).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The third argument, 1, replaces a value already set.
void SetEnv(std::string_view key, std::string_view value) {
  ::setenv(std::string(key).c_str(), std::string(value).c_str(), 1);
}

void UnsetEnv(std::string_view key) { ::unsetenv(std::string(key).c_str()); }

}  // namespace platform
