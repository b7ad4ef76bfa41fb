#include "common/env.h"

#include "common/text.h"
#include "platform/environment.h"
#include "platform/file_ops.h"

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
  std::string text;
  if (platform::ReadWholeFile(path, text)) return;
  for (const auto& raw : Split(text, "\n")) {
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
