#pragma once
// A regular expression (RE2 syntax) over ZPL text, searched only where a match can start.
//
// Every pattern of the ZPL code begins with a fixed command text ("^PW", "~SD", "{{"). Payloads
// are full of "^", and an unanchored RE2 search restarts its automaton at each one; looking up the
// command text first and matching anchored there finds the same leftmost match several times
// faster. Matching is byte-wise (Latin-1): payloads may hold any bytes and every pattern is ASCII.
//
// Thread-safety: immutable after construction; share one instance (a function-local static).

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace label {

class Pattern {
 public:
  // `starts`: the texts every match begins with (at least one; all with the same first byte).
  Pattern(std::string_view re, std::initializer_list<std::string_view> starts);

  // The leftmost match starting at or after `from`; m[0] is the whole match, m[1..n) the groups.
  bool Find(std::string_view s, size_t from, re2::StringPiece* m, int n) const;
  bool Find(std::string_view s, re2::StringPiece* m, int n) const { return Find(s, 0, m, n); }
  // Every match (leftmost first, not overlapping) replaced by `with`; the number replaced.
  int ReplaceAll(std::string& s, std::string_view with) const;

  const re2::RE2& re() const { return re_; }

 private:
  // Position of the next possible match start at or after from, or npos.
  size_t nextStart(std::string_view s, size_t from) const;

  re2::RE2 re_;
  std::vector<std::string> starts_;
  char first_;
};

// Offset of a match piece inside s.
inline size_t OffsetIn(std::string_view s, const re2::StringPiece& piece) {
  return static_cast<size_t>(piece.data() - s.data());
}
inline std::string_view View(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

}  // namespace label
