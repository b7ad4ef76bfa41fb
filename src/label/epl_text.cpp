/*
 * Turns UTF-8 participant text into text that EPL2 commands can carry, chooses fonts, and builds
 * the job header. asciiFold maps accented letters and typographic punctuation to ASCII through the
 * accentFold table, keeps printable ASCII, collapses whitespace and drops everything else.
 * eplEscape then escapes quotes and backslashes, so a text can't close its quoted field early.
 * pickEPLFont, splitTwoLines and eplText serve the badge layout. eplHeader gives the printable
 * width clipped to the head, the label length and gap, and the reference point that centres the
 * label.
 */
#include "label/epl_text.h"

#include <fmt/format.h>

#include "common/text.h"
#include "label/label_units.h"

namespace label {

// Looked up by linear search, so entry order doesn't matter; the array size and the test's count
// must match the number of entries.
const std::array<AccentFold, 62> accentFold{{
    {U'á', "a"}, {U'à', "a"}, {U'â', "a"}, {U'ã', "a"}, {U'ä', "a"}, {U'å', "a"},
    {U'Á', "A"}, {U'À', "A"}, {U'Â', "A"}, {U'Ã', "A"}, {U'Ä', "A"}, {U'Å', "A"},
    {U'é', "e"}, {U'è', "e"}, {U'ê', "e"}, {U'ë', "e"},
    {U'É', "E"}, {U'È', "E"}, {U'Ê', "E"}, {U'Ë', "E"},
    {U'í', "i"}, {U'ì', "i"}, {U'î', "i"}, {U'ï', "i"},
    {U'Í', "I"}, {U'Ì', "I"}, {U'Î', "I"}, {U'Ï', "I"},
    {U'ó', "o"}, {U'ò', "o"}, {U'ô', "o"}, {U'õ', "o"}, {U'ö', "o"},
    {U'Ó', "O"}, {U'Ò', "O"}, {U'Ô', "O"}, {U'Õ', "O"}, {U'Ö', "O"},
    {U'ú', "u"}, {U'ù', "u"}, {U'û', "u"}, {U'ü', "u"},
    {U'Ú', "U"}, {U'Ù', "U"}, {U'Û', "U"}, {U'Ü', "U"},
    {U'ç', "c"}, {U'Ç', "C"}, {U'ñ', "n"}, {U'Ñ', "N"},
    {U'ý', "y"}, {U'ÿ', "y"}, {U'Ý', "Y"},
    {U'\u2013', "-"}, {U'\u2014', "-"},
    {U'\u2019', "'"}, {U'\u2018', "'"},
    {U'\u201C', "\""}, {U'\u201D', "\""},
    {U'\u2026', "..."},
    {U'º', "o"}, {U'ª', "a"},
}};

namespace {

// Only 32 to 126 count; tab, DEL and all non-ASCII are excluded.
bool printableASCII(char32_t r) { return r >= 32 && r <= 126; }

// An empty view means no fold exists, and callers rely on this.
std::string_view folded(char32_t r) {
  for (const auto& f : accentFold) {
    if (f.from == r) return f.to;
  }
  return {};
}

}  // namespace

std::string asciiFold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto put = [&out](char c) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) return;  // collapse, and no leading space
    out.push_back(c);
  };
  for (size_t p = 0; p < s.size();) {
    // DecodeRune advances p past the rune, which is the loop's only step forward.
    char32_t r = common::DecodeRune(s, p);
    if (printableASCII(r)) {
      put(static_cast<char>(r));
    } else if (std::string_view to = folded(r); !to.empty()) {
      for (char c : to) put(c);
    } else if (common::IsSpace(r)) {
      put(' ');
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string eplEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t p = 0; p < s.size();) {
    char32_t r = common::DecodeRune(s, p);
    // Each non-printable rune becomes one space, so even unfolded input can't break the quoted
    // field.
    if (!printableASCII(r)) {
      out.push_back(' ');
      continue;
    }
    char c = static_cast<char>(r);
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string eplText(int64_t x, int64_t y, eplFont f, bool reverse, std::string_view text) {
  // The fields are x, y, rotation 0, font, horizontal and vertical multiplier (both the same), N
  // or R for reversed, and the escaped text.
  return fmt::format("A{},{},0,{},{},{},{},\"{}\"\n", x, y, f.id, f.mult, f.mult, reverse ? "R" : "N", eplEscape(text));
}

FontFit pickEPLFont(std::string_view text, int64_t availW, int64_t maxH) {
  // The candidates run tallest first, so the first one within both limits is the largest font that
  // fits. The width is counted in bytes, which equals characters for folded ASCII text.
  for (const eplFont& f : eplCandidates) {
    if (f.height() <= maxH && f.width(text.size()) <= availW) return {f, std::string(text)};
  }
  // The fallback is font 1×1 with at least 4 characters; a 30-dot width allows 3, so 4 are kept
  // and "abcdefghij" becomes "a...".
  int64_t maxChars = availW / eplPitch[1];
  if (maxChars < 4) maxChars = 4;
  if (static_cast<int64_t>(text.size()) <= maxChars) return {eplFont{1, 1}, std::string(text)};
  std::string cut(common::TrimSpace(text.substr(0, static_cast<size_t>(maxChars - 3))));
  return {eplFont{1, 1}, cut + "..."};
}

TwoLines splitTwoLines(std::string_view s) {
  size_t best = std::string_view::npos;
  int64_t bestImbalance = 0;
  const int64_t n = static_cast<int64_t>(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ' ') continue;
    // left and right count the characters on each side of the space; for "a b c" both spaces give
    // an imbalance of 2, so the strict comparison keeps the first.
    int64_t left = static_cast<int64_t>(i), right = n - left - 1;
    int64_t imbalance = left > right ? left - right : right - left;
    if (best == std::string_view::npos || imbalance < bestImbalance) {
      best = i;
      bestImbalance = imbalance;
    }
  }
  // With no space, the whole text is returned and ok is false.
  if (best == std::string_view::npos) return {std::string(s), {}, false};
  return {std::string(common::TrimSpace(s.substr(0, best))), std::string(common::TrimSpace(s.substr(best + 1))), true};
}

EPLHeader eplHeader(const LabelConfig& cfg) {
  const int64_t dpi = dpiOrDefault(cfg.DPI);
  auto [W, H] = cfg.Dots();
  const int64_t headDots = dpi * 832 / 203;  // a 4-inch head: 832 dots at 203 dpi, 1229 at 300, 2459 at 600
  const int64_t w = W < headDots ? W : headDots;
  // Continuous media gets no gap; all other media use 16 dots.
  const int gap = cfg.MediaType == "continuous" ? 0 : 16;
  const int64_t spare = headDots - w;  // the part of the head the label does not cover
  // The label is centred by adding half the spare head to the offset, then clamped to 0 and the
  // larger of the spare or 400. For example, 33 spare dots with no offset give 16, and a -40
  // offset gives 0.
  const int64_t rx = clampInt64(MMToDots(cfg.OffsetXMM, cfg.DPI) + spare / 2, 0, spare > 400 ? spare : 400);
  const int ry = cfg.eplOffsetYDots();
  // The label length is the height minus the safe bottom band.
  const int64_t length = static_cast<int64_t>(H) - cfg.safeBottomDots();
  EPLHeader out;
  out.w = static_cast<int>(w);
  out.H = H;
  // The header starts with a line feed and ends with the direction line, which the badge layout
  // and the tests rely on.
  out.head = fmt::format("\n{}N\nq{}\nQ{},{}\nR{},{}\n{}\n", cfg.eplSetup(), w, length, gap, rx, ry,
                         cfg.Rotate180 ? "ZB" : "ZT");
  return out;
}

}  // namespace label
