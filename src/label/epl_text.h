#pragma once
// EPL2 building blocks shared by the EPL badge and the EPL test and ruler labels: the printer's
// built-in fonts, text folded to what EPL can print, text commands, and the job header that
// carries the label settings.
//
// EPL2 prints fixed bitmap fonts 1 to 5, each multiplied by a whole factor, and only printable
// ASCII; positions and sizes are printer dots.
//
// Thread-safety: pure functions over constant tables.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "label/label_config.h"

namespace label {

// Glyph height and pitch (advance per character, spacing included) of EPL fonts 1 to 5, in dots;
// index 0 unused.
inline constexpr std::array<int, 6> eplFonts{0, 12, 16, 20, 24, 48};
inline constexpr std::array<int, 6> eplPitch{0, 10, 12, 14, 16, 36};

// A font choice: font number and the multiplier applied to both axes.
struct eplFont {
  int id = 1;
  int mult = 1;
  int height() const { return mult * eplFonts[static_cast<size_t>(id)]; }
  int advance() const { return mult * eplPitch[static_cast<size_t>(id)]; }
  int64_t width(size_t n) const { return static_cast<int64_t>(advance()) * static_cast<int64_t>(n); }
  friend bool operator==(const eplFont&, const eplFont&) = default;
};

// What pickEPLFont tries, tallest first, narrowest among equal heights (fonts 1 to 4, multipliers
// 1 to 4; font 5 is never chosen).
inline constexpr std::array<eplFont, 16> eplCandidates{{
    {4, 4}, {3, 4}, {4, 3}, {2, 4}, {3, 3}, {4, 2}, {2, 3}, {1, 4},
    {3, 2}, {1, 3}, {2, 2}, {4, 1}, {1, 2}, {3, 1}, {2, 1}, {1, 1},
}};

// One accented or typographic character and its ASCII stand-in.
struct AccentFold {
  char32_t from;
  std::string_view to;
};
// The 62 characters folded instead of dropped.
extern const std::array<AccentFold, 62> accentFold;

// Printable ASCII kept, accentFold characters replaced, other white space made a space, anything
// else dropped; then runs of spaces collapse to one and the ends are trimmed.
std::string asciiFold(std::string_view s);
// Safe inside the double quotes of an EPL command: every character outside printable ASCII
// becomes a space, "\" becomes "\\" and a double quote "\"".
std::string eplEscape(std::string_view s);
// One text command line: "A<x>,<y>,0,<font>,<mult>,<mult>,<N|R>,\"<escaped text>\"\n".
std::string eplText(int64_t x, int64_t y, eplFont f, bool reverse, std::string_view text);

struct FontFit {
  eplFont font;
  std::string text;
};
// The tallest candidate no taller than maxH whose width for the text (in bytes) fits availW, with
// the text unchanged. When none fits: font 1 x 1 and the text cut to max(availW / 10, 4)
// characters, the last three being "...". Texts here are already ASCII.
FontFit pickEPLFont(std::string_view text, int64_t availW, int64_t maxH);

struct TwoLines {
  std::string first, second;
  bool ok = false;
};
// Split at the space (U+0020) nearest the middle by bytes, the first on ties, both halves trimmed;
// without a space: s, empty, false.
TwoLines splitTwoLines(std::string_view s);

struct EPLHeader {
  int w = 0;  // printable width in dots: the label, at most the print head
  int H = 0;  // label height in dots
  std::string head;
};
// Media, density, width, length, reference point and direction of an EPL job. The reference
// point centres a label narrower than the 4-inch head and adds the X offset.
EPLHeader eplHeader(const LabelConfig& cfg);

}  // namespace label
