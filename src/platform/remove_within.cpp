/*
 * Splits a relative path into the parts RemoveWithin walks, refusing any ".." part and a path that
 * leaves no part at all.
 */
#include "platform/remove_within.h"

#include "platform/win_code.h"

namespace platform {

common::Result<std::vector<std::string>> PartsWithin(std::string_view rel) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound is <= so the text after the last separator is read too: "a\\b/" yields "a" then "b",
  // and the empty tail is dropped.
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (part == "..") return common::Fail(CodeError(kErrAccessDenied, "caminho fora da pasta: " + std::string(rel)));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  if (parts.empty()) return common::Fail(CodeError(kErrAccessDenied, "caminho vazio dentro da pasta"));
  return parts;
}

}  // namespace platform
