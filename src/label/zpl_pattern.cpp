/*
 * Speeds up regex search by finding a fixed start text with memchr and a byte compare, then
 * running RE2 anchored at that spot. Find walks these candidates from left to right, and
 * ReplaceAll loops over Find.
 */
#include "label/zpl_pattern.h"

#include <cstring>

namespace label {

// The first byte of the first start text is the one searched for, so starts and that text must be
// non-empty.
Pattern::Pattern(std::string_view re, std::initializer_list<std::string_view> starts)
    : re_(re2::StringPiece(re.data(), re.size()), re2::RE2::Latin1),
      starts_(starts.begin(), starts.end()),
      first_(starts_.front().front()) {}

size_t Pattern::nextStart(std::string_view s, size_t from) const {
  const char* base = s.data();
  const size_t n = s.size();
  // Payloads hold a "^" every few bytes: a plain byte loop over the short start texts beats a
  // library compare call per candidate.
  for (size_t p = from; p < n;) {
    const void* hit = std::memchr(base + p, first_, n - p);
    if (hit == nullptr) break;
    p = static_cast<size_t>(static_cast<const char*>(hit) - base);
    for (const auto& start : starts_) {
      size_t k = 1;
      while (k < start.size() && p + k < n && base[p + k] == start[k]) ++k;
      if (k == start.size()) return p;
    }
    ++p;
  }
  return std::string_view::npos;
}

bool Pattern::Find(std::string_view s, size_t from, re2::StringPiece* m, int n) const {
  const re2::StringPiece text(s.data(), s.size());
  // Every match begins with a start text, so the first candidate where the anchored match succeeds
  // holds the leftmost match.
  for (size_t p = nextStart(s, from); p != std::string_view::npos; p = nextStart(s, p + 1)) {
    if (re_.Match(text, p, s.size(), re2::RE2::ANCHOR_START, m, n)) return true;
  }
  return false;
}

int Pattern::ReplaceAll(std::string& s, std::string_view with) const {
  re2::StringPiece m[1];
  size_t p = 0;
  if (!Find(s, p, m, 1)) return 0;
  std::string out;
  out.reserve(s.size());
  int count = 0;
  do {
    size_t at = OffsetIn(s, m[0]);
    out.append(s, p, at - p);
    out += with;
    p = at + m[0].size();
    ++count;
  } while (p < s.size() && Find(s, p, m, 1));
  out.append(s, p, std::string::npos);
  s = std::move(out);
  return count;
}

}  // namespace label
