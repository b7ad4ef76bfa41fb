#include "common/env.h"

#include <map>

#include "common/text.h"
#include "common/text_file.h"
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

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsValidText(std::string_view s) { return ValidUTF8(s) == s; }

// A key the environment can hold and a person meant: no blanks, no control characters.
bool IsKeyText(std::string_view key) {
  for (size_t pos = 0; pos < key.size();) {
    char32_t r = DecodeRune(key, pos);
    if (IsSpace(r) || IsControl(r)) return false;
  }
  return true;
}

// The value after the `=` (untrimmed) without its comment.
std::string_view WithoutComment(std::string_view rest) {
  std::string_view value = TrimSpace(rest);
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
    // Quoted: a comment may follow only the closing quote.
    size_t close = value.find(value.front(), 1);
    if (close == std::string_view::npos) return value;
    std::string_view after = TrimSpace(value.substr(close + 1));
    return after.empty() || after.front() == '#' ? value.substr(0, close + 1) : value;
  }
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] == '#' && IsBlank(rest[i - 1])) return TrimSpace(rest.substr(0, i));
  }
  return value;
}

std::string_view WithoutQuotes(std::string_view value) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  return value;
}


// The file's lines: split at LF (a CR before it is trimmed with the line) and at a CR alone, the
// line end of old Mac editors; `crOnly` is the number of the first line that ended so.
std::vector<std::string> Lines(std::string text, int& crOnly) {
  crOnly = 0;
  int number = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++number;
    if (text[i] != '\r' || (i + 1 < text.size() && text[i + 1] == '\n')) continue;
    if (i + 1 == text.size()) break;  // a last CR ends the last line
    text[i] = '\n';
    if (crOnly == 0) crOnly = number;
    ++number;
  }
  return Split(text, "\n");
}

}  // namespace

DotEnvParsed ParseDotEnv(std::string_view bytes) {
  DotEnvParsed out;
  int crOnly = 0;
  const std::vector<std::string> lines = Lines(DecodeTextFile(bytes).utf8, crOnly);
  if (crOnly != 0)
    out.problems.push_back({crOnly, "", "o arquivo termina as linhas só com CR (\\r), como editores antigos do Mac; "
                                        "lido linha a linha mesmo assim. Salve-o com fim de linha do Windows ou do Linux"});
  std::map<std::string, int, std::less<>> seen;  // key -> the line that gave it
  int number = 0;
  for (const auto& raw : lines) {
    ++number;
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    if (StartsWith(line, "export") && line.size() > 6 && IsBlank(line[6])) line = TrimSpace(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      out.problems.push_back({number, "", "linha sem \"=\" entre o nome e o valor; ignorada"});
      continue;
    }
    std::string key(TrimSpace(line.substr(0, eq)));
    if (key.empty()) {
      out.problems.push_back({number, "", "linha sem nome antes do \"=\"; ignorada"});
      continue;
    }
    if (!IsValidText(key) || !IsKeyText(key)) {
      out.problems.push_back({number, ValidUTF8(key), "nome de variável com espaços ou caracteres inválidos; ignorada"});
      continue;
    }
    std::string_view value = WithoutQuotes(WithoutComment(line.substr(eq + 1)));
    if (!IsValidText(value)) {
      out.problems.push_back({number, key, "valor com caracteres que não são texto (salve o arquivo em UTF-8); ignorado"});
      continue;
    }
    // The environment cannot hold a NUL: the value would end there, unseen.
    if (value.find('\0') != std::string_view::npos) {
      out.problems.push_back({number, key, "valor com um caractere nulo (NUL); ignorado"});
      continue;
    }
    if (auto first = seen.find(key); first != seen.end()) {
      out.problems.push_back({number, key,
                              "já definida na linha " + std::to_string(first->second) +
                                  " deste arquivo; vale a primeira, esta foi ignorada"});
      continue;
    }
    seen.emplace(key, number);
    out.entries.push_back({std::move(key), std::string(value), number});
  }
  return out;
}

DotEnvApplied LoadDotEnv(const std::string& path) {
  DotEnvApplied applied;
  platform::File in;
  if (in.OpenRead(path)) return applied;
  std::string bytes;
  char buf[4096];
  for (size_t got = 0;;) {
    if (in.Read(buf, sizeof buf, got)) return applied;
    if (got == 0) break;
    bytes.append(buf, got);
  }
  if (in.OnlyAdminsCanChange(applied.adminOnly)) applied.adminOnly = false;
  DotEnvParsed parsed = ParseDotEnv(bytes);
  applied.problems = std::move(parsed.problems);
  for (auto& e : parsed.entries) {
    if (!platform::GetEnv(e.key).value_or("").empty()) continue;
    platform::SetEnv(e.key, e.value);
    applied.set.push_back(std::move(e));
  }
  return applied;
}

}  // namespace common
