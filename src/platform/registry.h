#pragma once
// The registry: keys under a hive, holding text and 32-bit number values. Key paths use
// backslashes; key and value names compare ignoring case. Always the 64-bit view.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace platform {

enum class Hive { kLocalMachine, kCurrentUser, kUsers };

struct RegValue {
  bool isNumber = false;
  std::string text;
  uint32_t number = 0;
};

// Creates the key (and its parents) when missing.
common::Status RegCreateKey(Hive hive, std::string_view path);
// Set a value of an existing key (code 2 when the key is missing).
common::Status RegSetString(Hive hive, std::string_view path, std::string_view name, std::string_view value);
common::Status RegSetNumber(Hive hive, std::string_view path, std::string_view name, uint32_t value);
// The value (code 2 when the key or the value is missing).
common::Result<RegValue> RegGetValue(Hive hive, std::string_view path, std::string_view name);
// Deletes a value (code 2 when the key or the value is missing).
common::Status RegDeleteValue(Hive hive, std::string_view path, std::string_view name);
// Deletes a key with all its sub-keys (code 2 when missing).
common::Status RegDeleteTree(Hive hive, std::string_view path);
// The names of the key's direct sub-keys ("" names the hive's root).
common::Result<std::vector<std::string>> RegSubKeys(Hive hive, std::string_view path);

}  // namespace platform
