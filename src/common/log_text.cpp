/*
 * Turns outside text and whole messages into text that is safe in a log line. Both walk the input
 * one UTF-8 rune at a time. LogQuote returns short plain text unchanged and hands everything else
 * to QuoteBody, which escapes it within a byte budget. LogEntry escapes only what could break or
 * forge a line. Each of them appends the same cut mark when input is left over.
 */
#include "common/log_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.h"

namespace common {
namespace {

bool PlainLogText(std::string_view s) {
  for (size_t p = 0; p < s.size();) {
    size_t start = p;
    char32_t r = DecodeRune(s, p);
    // DecodeRune returns 0xFFFD after one byte for a bad byte, while a real encoded U+FFFD takes
    // three, so the length tells the two apart.
    if (r == 0xFFFD && p - start == 1) return false;  // invalid UTF-8
    if (r == ' ' || r == '"' || r == '\\' || !IsPrint(r)) return false;
  }
  return true;
}

std::string WithCutMark(std::string out, size_t whole) { return out + fmt::format("…({} bytes)", whole); }

}  // namespace

std::string LogQuote(std::string_view s, size_t max) {
  // Empty text fails this test, so it comes back as a pair of quotes, never as nothing.
  if (!s.empty() && s.size() <= max && PlainLogText(s)) return std::string(s);
  size_t used = 0;
  std::string out = "\"" + QuoteBody(s, max, used) + "\"";
  // `used` is the count of input bytes QuoteBody consumed; the mark reports the whole input
  // length, not the bytes kept.
  return used < s.size() ? WithCutMark(std::move(out), s.size()) : out;
}

std::string LogEntry(std::string_view message) {
  std::string out;
  out.reserve(std::min(message.size(), kLogMessageMax));
  size_t p = 0;
  // The limit is checked before each rune, so a rune or its escape is never split.
  while (p < message.size() && out.size() < kLogMessageMax) {
    size_t start = p;
    char32_t r = DecodeRune(message, p);
    std::string_view raw = message.substr(start, p - start);
    const bool invalid = r == 0xFFFD && raw.size() == 1;
    const bool separator = r == 0x2028 || r == 0x2029;  // shown as line breaks by some viewers
    if (r == '\n') {
      // A line feed is kept but followed by a tab, so the next line cannot start like a new entry.
      out += "\n\t";
    } else if (invalid || separator || (r != '\t' && IsControl(r))) {
      AppendEscapedRune(out, raw, r);
    } else {
      out.append(raw);
    }
  }
  return p < message.size() ? WithCutMark(std::move(out), message.size()) : out;
}

}  // namespace common
