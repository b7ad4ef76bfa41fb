#pragma once
// QR code symbols for layout and previews. Printers draw the real code themselves (^BQ, EPL "b");
// the agent needs the symbol's size to lay a badge out, and its modules to draw a preview.
//
// Thread-safety: pure functions. The encoder's exceptions never leave this file.

#include <optional>
#include <string_view>
#include <vector>

namespace label {

enum class QrLevel { kL, kM, kQ, kH };  // about 7, 15, 25 and 30 % recovery

// One symbol without its quiet zone.
struct QrMatrix {
  int size = 0;                // modules per side, 21 to 177
  std::vector<bool> modules;   // row-major, true = dark
  bool dark(int x, int y) const { return modules[static_cast<size_t>(y) * size + x]; }
};

// The smallest symbol for the text at exactly that level (automatic input mode); none when the
// text is empty or too long for any version.
std::optional<QrMatrix> EncodeQR(std::string_view text, QrLevel level);

// Data codewords a symbol of that version (1 to 40) holds at that level; 0 outside 1..40.
int qrDataCodewords(int version, QrLevel level);

// Modules per side of that symbol: 0 for an empty text, 177 when the encoder refuses it.
int qrModules(std::string_view data, QrLevel level);

}  // namespace label
