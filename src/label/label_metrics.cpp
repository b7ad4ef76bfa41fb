/*
 * Estimates text width from per-character fractions of the font height, without font metrics.
 * zplUnits sums zplGlyph over the UTF-8 text, zplFit turns a width budget into a clamped font
 * height, and longestWord picks the longest whitespace-separated word by character count.
 */
#include "label/label_metrics.h"

#include <cmath>

#include <utf8proc.h>

#include "common/text.h"
#include "label/label_units.h"

namespace label {

double zplGlyph(char32_t r) {
  constexpr std::string_view kWide = "MWmw@%";
  constexpr std::string_view kNarrow = "iljtfrI.,:;'|!() -";
  if (r < 0x80) {
    char c = static_cast<char>(r);
    if (kWide.find(c) != std::string_view::npos) return 0.86;
    if (kNarrow.find(c) != std::string_view::npos) return 0.34;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 0.64;
    return 0.54;
  }
  // Beyond the Unicode range utf8proc is not asked, and the default width is used.
  if (r > 0x10FFFF) return 0.54;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_ND) return 0.64;
  return 0.54;
}

double zplUnits(std::string_view text) {
  double units = 0;
  for (size_t p = 0; p < text.size();) units += zplGlyph(common::DecodeRune(text, p));
  return units;
}

int zplFit(std::string_view text, int avail, int maxFS) {
  double units = zplUnits(text);
  // Only empty text sums to 0, since every glyph width is positive, and it gets maxFS even below
  // 12. "MMMM" in 100 dots: 100 / 3.44 = 29.07, truncated to 29.
  if (units == 0) return maxFS;
  int64_t fs = static_cast<int64_t>(std::trunc(static_cast<double>(avail) / units));
  int hi = maxInt(maxFS, 12);
  if (fs < 12) return 12;
  if (fs > hi) return hi;
  return static_cast<int>(fs);
}

std::string_view longestWord(std::string_view s) {
  std::string_view best;
  size_t bestRunes = 0;
  size_t wordStart = 0, runes = 0;
  bool inWord = false;
  // The loop runs one step past the end, treated as a space, so a word reaching the end is still
  // compared.
  for (size_t p = 0; p <= s.size();) {
    size_t start = p;
    bool space = true;
    if (p < s.size()) space = common::IsSpace(common::DecodeRune(s, p));
    else ++p;
    if (!space) {
      if (!inWord) { inWord = true; wordStart = start; runes = 0; }
      ++runes;
      continue;
    }
    if (inWord && runes > bestRunes) {
      best = s.substr(wordStart, start - wordStart);
      bestRunes = runes;
    }
    inWord = false;
  }
  return best;
}

}  // namespace label
