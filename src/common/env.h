#pragma once
// Process environment and `.env` files.

#include <string>
#include <string_view>
#include <vector>

namespace common {

// The variable's value trimmed of white space, or `def` when that is empty.
std::string EnvOr(std::string_view key, std::string_view def);
// The variable's raw value ("" when unset).
std::string EnvRaw(std::string_view key);

// What applying one `.env` file did.
struct DotEnvApplied {
  std::vector<std::string> keys;  // the variables it set, in file order
  bool adminOnly = false;         // only the administrators can change the file it read
};

// Applies one `.env` file: each trimmed line that is not empty, not a `#` comment and holds an
// `=` sets KEY=VALUE (both trimmed, then every leading and trailing `"` and `'` dropped from the
// value) unless the environment already holds a non-empty value for KEY. A missing or unreadable
// file is skipped silently. No `export`, no inline comments, no expansion. Who may change the
// file is read from the very file read, so a file swapped in between cannot pass for another.
DotEnvApplied LoadDotEnv(const std::string& path);

}  // namespace common
