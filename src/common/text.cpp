/*
 * Implements the UTF-8 text helpers on top of utf8proc. DecodeRune is the single step that most
 * functions loop on: it turns each invalid byte into U+FFFD and advances one byte, so every loop
 * makes progress. The character classifiers decide ASCII by byte range and other code points by
 * utf8proc's general category. TrimSpace, Words, RuneCount and the quoting functions walk strings
 * rune by rune with DecodeRune. The case mappers decode for themselves, so they copy invalid bytes
 * unchanged. Quote, QuotePath and QuoteBody share AppendEscapedRune for per-rune escaping.
 */
#include "common/text.h"

#include <utf8proc.h>

#include <fmt/format.h>

namespace common {

// utf8proc_iterate only reads the bytes left after pos. A result of zero or less means no valid
// sequence starts there, so pos moves one byte and U+FFFD is returned. A real U+FFFD in the text
// comes back the same, but pos moves three bytes.
char32_t DecodeRune(std::string_view s, size_t& pos) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) {
    pos += 1;
    return 0xFFFD;
  }
  pos += static_cast<size_t>(n);
  return static_cast<char32_t>(cp);
}

void AppendRune(std::string& out, char32_t r) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  // When utf8proc writes no bytes for r, the three-byte UTF-8 form of U+FFFD is appended instead.
  if (n <= 0) {
    out.append("\xEF\xBF\xBD");
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
      return true;
    default:
      break;
  }
  // Below 0x80 only the listed ASCII characters count. Other code points count when their category
  // is space, line or paragraph separator, e.g. U+2003.
  if (r < 0x80) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  // LU through LO are the letter categories, so marks and numbers are excluded.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t p = start;
    char32_t r = DecodeRune(s, p);
    if (!IsSpace(r)) break;
    start = p;
  }
  size_t end = s.size();
  // Finds the last rune's lead byte by skipping continuation bytes (10xxxxxx), then decodes from
  // it. Trimming stops if that rune is not space or does not end exactly at end, as with a stray
  // continuation byte. For "ab" then U+2003 (bytes 2 to 4), b steps from 4 back to 2, the decode
  // ends at 5, and end becomes 2.
  while (end > start) {
    // Step back to the start of the previous rune.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    size_t p = b;
    char32_t r = DecodeRune(s, p);
    if (p != end || !IsSpace(r)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

namespace {
// ASCII bytes are mapped directly. Other runes are decoded, mapped and re-encoded, so the output
// length can differ from s and reserve is only a hint.
template <class Map>
std::string MapCase(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(map(c)));
      ++i;
      continue;
    }
    size_t p = i;
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // Unlike DecodeRune, an undecodable byte is copied as it is rather than replaced.
    if (n <= 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    p += static_cast<size_t>(n);
    AppendRune(out, static_cast<char32_t>(map(cp)));
    i = p;
  }
  return out;
}
}  // namespace

std::string ToUpper(std::string_view s) {
  return MapCase(s, [](utf8proc_int32_t c) { return utf8proc_toupper(c); });
}
std::string ToLower(std::string_view s) {
  return MapCase(s, [](utf8proc_int32_t c) { return utf8proc_tolower(c); });
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  // Each invalid byte counts as one rune, because DecodeRune advances one byte for it.
  for (size_t p = 0; p < s.size(); ++n) DecodeRune(s, p);
  return n;
}

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t p = 0; p < s.size();) {
    size_t start = p;
    char32_t r = DecodeRune(s, p);
    // Only a one-byte step over a non-ASCII byte is a failed decode. A U+FFFD already in s takes
    // three bytes and is copied like any other rune.
    if (r == 0xFFFD && p - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(start, p - start));
    }
  }
  return out;
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t pos = 0; pos < s.size();) {
    size_t start = pos;
    char32_t r = DecodeRune(s, pos);
    // An invalid byte decodes to U+FFFD, which is not space, so its original byte stays inside the
    // word.
    if (IsSpace(r)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(start, pos - start));
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty sep yields s whole. Otherwise adjacent or trailing separators give empty items:
  // "a,,b," split on "," gives a, empty, b, empty.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t i = s.find(sep, start);
    if (i == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, i - start));
    start = i + sep.size();
  }
}

std::vector<std::string> SplitCSV(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  auto flush = [&](size_t end) {
    auto item = TrimSpace(s.substr(start, end - start));
    if (!item.empty()) out.emplace_back(item);
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // These separators are ASCII bytes, which never occur inside a multibyte UTF-8 sequence, so a
    // byte scan is enough. TrimSpace then also removes tabs and Unicode spaces around each item.
    if (c == ',' || c == ';' || c == '\n' || c == ' ') {
      flush(i);
      start = i + 1;
    }
  }
  flush(s.size());
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool EndsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  // LU through SO spans letters, marks, numbers, punctuation and symbols. Separators such as
  // U+00A0 and U+2028, and format and unassigned code points, are therefore not printable.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

void AppendEscapedRune(std::string& out, std::string_view raw, char32_t r) {
  if (r == 0xFFFD && raw.size() == 1) {  // an invalid byte, as DecodeRune gives it
    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(raw[0]));
    return;
  }
  // The named escapes are checked before the printable test, so the quote and backslash are
  // escaped even though they are printable.
  switch (r) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (IsPrint(r)) out.append(raw);
  else if (r < 0x80) out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
  else if (r <= 0xFFFF) out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
  else out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
}

std::string QuoteBody(std::string_view s, size_t limit, size_t& used) {
  std::string out;
  std::string rune;
  size_t p = 0;
  while (p < s.size()) {
    size_t start = p;
    char32_t r = DecodeRune(s, p);
    rune.clear();
    AppendEscapedRune(rune, s.substr(start, p - start), r);
    // Each escape is built in a scratch string first, so the limit covers it whole. On overflow p
    // goes back to that rune's start. With limit 3 and "a", LF, "b": the result is a\n and used is
    // 2.
    if (out.size() + rune.size() > limit) {
      p = start;
      break;
    }
    out += rune;
  }
  used = p;
  return out;
}

std::string Quote(std::string_view s) {
  size_t used = 0;
  return "\"" + QuoteBody(s, std::string::npos, used) + "\"";
}

std::string QuotePath(std::string_view s) {
  std::string out = "\"";
  for (size_t p = 0; p < s.size();) {
    const size_t start = p;
    const char32_t r = DecodeRune(s, p);
    // A backslash is written once rather than escaped. Every other rune, quotes included, goes
    // through AppendEscapedRune as in Quote.
    if (r == '\\') out += '\\';
    else AppendEscapedRune(out, s.substr(start, p - start), r);
  }
  return out + "\"";
}

std::string FormatList(const std::vector<std::string>& items) { return "[" + Join(items, " ") + "]"; }

std::string FormatDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-ns) : static_cast<uint64_t>(ns);
  // Zeros are trimmed only after a decimal point. For example, 250.000000 becomes 250, while an
  // integer string keeps its zeros.
  auto trim = [](std::string s) {
    if (s.find('.') != std::string::npos) {
      while (!s.empty() && s.back() == '0') s.pop_back();
      if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
  };
  if (u < 1000) return sign + fmt::format("{}ns", u);
  if (u < 1000000) return sign + trim(fmt::format("{:.3f}", u / 1e3)) + "µs";
  if (u < 1000000000) return sign + trim(fmt::format("{:.6f}", u / 1e6)) + "ms";
  // From one second up, the value is split into hours, minutes and seconds with a trimmed
  // nine-digit fraction. For example, 3630 s gives 1h0m30s, and 1500 ms gives 1.5s.
  uint64_t totalSec = u / 1000000000;
  uint64_t frac = u % 1000000000;
  uint64_t h = totalSec / 3600, m = (totalSec / 60) % 60, sec = totalSec % 60;
  std::string secs = frac ? trim(fmt::format("{}.{:09d}", sec, frac)) : fmt::format("{}", sec);
  if (h) return sign + fmt::format("{}h{}m{}s", h, m, secs);
  if (m) return sign + fmt::format("{}m{}s", m, secs);
  return sign + secs + "s";
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first, two digits per byte: "Az" gives 417a.
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace common
