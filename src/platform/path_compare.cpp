#include "platform/path_compare.h"

#include <string>

#include "common/text.h"

namespace platform {
namespace {

// One spelling for the paths that Windows takes as the same: upper-case letters and forward slashes.
std::string Folded(std::string_view p) {
  std::string out = common::ToUpper(p);
  for (auto& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace

bool IsInsideFolder(std::string_view path, std::string_view dir) {
  if (dir.empty()) return false;
  // "/" becomes "", the root, which every path that starts with a separator lies inside.
  while (!dir.empty() && IsPathSeparator(dir.back())) dir.remove_suffix(1);
  auto p = Folded(path), d = Folded(dir);
  return p.size() > d.size() + 1 && p[d.size()] == '/' && p.compare(0, d.size(), d) == 0;
}

}  // namespace platform
