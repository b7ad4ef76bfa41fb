#pragma once
// An SVG approximation of a ZPL II or EPL2 label payload, for the kiosk's font settings screen.
// It reads the commands that size the label and place and draw fields (positions, fonts, field
// blocks, boxes, QR codes, text, label size) and ignores every other command.
//
// Whatever the payload holds, the image is well-formed XML: texts are escaped, invalid UTF-8
// becomes U+FFFD and characters XML forbids become spaces, since a browser refuses an ill-formed
// SVG whole.
//
// Thread-safety: pure functions; no state between calls.

#include <string>
#include <string_view>

namespace label {

struct PreviewResult {
  std::string svg;
  int w = 0;  // the canvas size after the payload's own label-size commands (may be 0 or less)
  int h = 0;
};

// Reads the payload as EPL2 when language is "EPL" in any case, else as ZPL, on a w x h dot
// canvas (each raised to 1 in the image). Never fails.
PreviewResult PreviewSVGSize(std::string_view payload, std::string_view language, int w, int h);
std::string PreviewSVG(std::string_view payload, std::string_view language, int w, int h);

// Exposed for tests.
// The text with each "<c><two hex digits>" replaced by that byte; c == 0 leaves it unchanged.
std::string decodeFH(std::string_view s, char c);
// The text between the line's first double quote and the next unescaped one (or the line end); a
// backslash takes the next character literally; empty without a quote.
std::string eplQuoted(std::string_view line);
// The trimmed text read as a decimal integer; def when it is not one (or does not fit an int).
int atoiDef(std::string_view s, int def);

}  // namespace label
