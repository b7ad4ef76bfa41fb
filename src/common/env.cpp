#include "common/env.h"

#include <fstream>
#include <sstream>

#include "common/text.h"
#include "platform/environment.h"

namespace common {

std::string EnvRaw(std::string_view key) {
  return platform::GetEnv(key).value_or("");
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
    if (!platform::GetEnv(key).value_or("").empty()) continue;
    platform::SetEnv(key, value);
  }
}

}  // namespace common
