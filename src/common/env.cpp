#include "common/env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/text.h"

namespace common {

std::string EnvRaw(std::string_view key) {
  const char* v = std::getenv(std::string(key).c_str());
  return v ? std::string(v) : std::string();
}

std::string EnvOr(std::string_view key, std::string_view def) {
  std::string v = EnvRaw(key);
  auto t = TrimSpace(v);
  return t.empty() ? std::string(def) : std::string(t);
}

void LoadDotEnv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return;
  for (const auto& raw : Split(ss.str(), "\n")) {
    auto line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(TrimSpace(line.substr(0, eq)));
    auto value = TrimSpace(line.substr(eq + 1));
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    if (key.empty()) continue;
    const char* cur = std::getenv(key.c_str());
    if (cur != nullptr && *cur != '\0') continue;
    ::setenv(key.c_str(), std::string(value).c_str(), 1);
  }
}

}  // namespace common
