#pragma once
// Estimate of printed text width, used to size fonts without the printer's font metrics (the
// ZPL composers and the SVG preview share it).
//
// Thread-safety: pure functions.

#include <string_view>

namespace label {

// A character's width as a fraction of the font height: 0.86 for "MWmw@%", 0.34 for
// "iljtfrI.,:;'|!() -", 0.64 for other upper-case letters and decimal digits, else 0.54.
double zplGlyph(char32_t r);
// Sum of zplGlyph over the text's characters.
double zplUnits(std::string_view text);
// The largest font height (dots) at which text fits in avail dots, within 12..max(maxFS, 12);
// maxFS for an empty text.
int zplFit(std::string_view text, int avail, int maxFS);
// The word with the most characters (first on ties), words split at white space; empty when blank.
std::string_view longestWord(std::string_view s);

}  // namespace label
