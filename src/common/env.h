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

// One KEY=VALUE a `.env` file gives, with its line (from 1).
struct DotEnvEntry {
  std::string key;
  std::string value;
  int line = 0;
};

// A line of a `.env` file that gives nothing usable: its line, the key when one was read, and why
// (a clear text for the log).
struct DotEnvProblem {
  int line = 0;
  std::string key;
  std::string why;
};

struct DotEnvParsed {
  std::vector<DotEnvEntry> entries;  // in file order
  std::vector<DotEnvProblem> problems;
};

// Reads the text of a `.env` file as people write it, in UTF-8 (with or without its byte-order
// mark) or UTF-16 with its mark, with LF or CRLF line ends (a CR alone ends a line too, told once
// as a problem of the first line so ended):
//  - blank lines and lines whose first non-blank character is `#` are comments;
//  - `export KEY=VALUE` is KEY=VALUE; the key is what comes before the first `=`, trimmed;
//  - the value is the rest, trimmed; a `#` after a blank starts a comment (`AGENT_PORT=8080 # porta`
//    is 8080), except inside a value written in quotes (`"a # b"` keeps its `#`) or glued to the
//    text (`abc#1` stays whole); then every leading and trailing `"` and `'` is dropped, quotes
//    need not match and nothing is unescaped or expanded.
// A line without `=`, a key with blanks or control characters, a key or value that is not valid
// text, a value with a NUL and a key the file already gave (the first one holds) are problems,
// one each, and give nothing.
DotEnvParsed ParseDotEnv(std::string_view bytes);

// What applying one `.env` file did.
struct DotEnvApplied {
  std::vector<DotEnvEntry> set;   // the variables it set, in file order
  std::vector<DotEnvProblem> problems;
  bool adminOnly = false;         // only the administrators can change the file it read
};

// Applies one `.env` file: each entry sets KEY=VALUE unless the environment already holds a
// non-empty value for KEY. A missing or unreadable file is skipped silently. Who may change the
// file is read from the very file read, so a file swapped in between cannot pass for another.
DotEnvApplied LoadDotEnv(const std::string& path);

}  // namespace common
