// The EPL2 reader of the preview: one command per line.

#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "label/epl_text.h"
#include "label/preview_canvas.h"
#include "label/preview_svg.h"

namespace label::preview {
namespace {

// EPL fonts are fixed-pitch, so the preview draws them in a monospace family.
constexpr TextStyle kEPLText{"'Courier New',ui-monospace,monospace"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The print head the composer centred the label on: the first 4-inch head (203, 300 or 600 dpi)
// at least as wide as the label, else the label itself. The preview knows no resolution, so a
// narrow label printed at 300 or 600 dpi is taken for a 203-dpi one.
int64_t eplHeadFor(int64_t width) {
  for (int64_t dpi : {203, 300, 600}) {
    // 832 dots is a 4-inch head at 203 dpi; the integer division gives 1229 at 300 dpi and 2459 at
    // 600.
    int64_t head = dpi * 832 / 203;
    if (head >= width) return head;
  }
  return width;
}

void drawText(Canvas& c, int64_t rx, int64_t ry, std::string_view line, std::string_view head) {
  // Skips the command letter; the parts are x, y, an unread third one, font, horizontal and
  // vertical multipliers, and N or R.
  auto a = splitCommas(head.substr(1));
  int64_t x = atoiDef(arg(a, 0), 0), y = atoiDef(arg(a, 1), 0);
  int font = atoiDef(arg(a, 3), 2);
  int64_t hm = atoiDef(arg(a, 4), 1), vm = atoiDef(arg(a, 5), 1);
  bool reverse = common::TrimSpace(arg(a, 6)) == "R";
  std::string text = eplQuoted(line);
  // eplFonts and eplPitch are indexed by font number, so only 1 to 5 are looked up.
  if (font < 1 || font > 5 || text.empty()) return;
  // E.g. font 3, multipliers 1 and 2, text Hi: height 2 × 20 = 40, width 1 × 2 × 14 = 28, baseline
  // y + 32 (40 × 0.82 truncated).
  int64_t height = vm * eplFonts[static_cast<size_t>(font)];
  int64_t width = hm * static_cast<int64_t>(text.size()) * eplPitch[static_cast<size_t>(font)];
  if (reverse) c.fillRect(rx + x, ry + y, width, height, "#000");
  TextStyle style = kEPLText;
  style.white = reverse;
  c.text(rx + x, ry + y + truncSat(static_cast<double>(height) * 0.82), height, style, width, text);
}

void drawQR(Canvas& c, int64_t rx, int64_t ry, std::string_view line, std::string_view head) {
  auto a = splitCommas(head.substr(1));
  if (a.size() < 2) return;
  int64_t x = atoiDef(a[0], 0), y = atoiDef(a[1], 0), module = 3;
  QrLevel level = QrLevel::kM;
  for (size_t i = 2; i < a.size(); ++i) {
    std::string_view v = common::TrimSpace(a[i]);
    // An s part sets the module size (3 when unreadable), eL, eQ and eH set the level, and every
    // other part is ignored.
    if (!v.empty() && v[0] == 's') module = atoiDef(v.substr(1), 3);
    else if (v == "eL") level = QrLevel::kL;
    else if (v == "eQ") level = QrLevel::kQ;
    else if (v == "eH") level = QrLevel::kH;
  }
  c.qr(rx + x, ry + y, module, eplQuoted(line), level);
}

}  // namespace

void readEPL(Canvas& c, std::string_view payload) {
  int64_t rx = 0, ry = 0;
  size_t start = 0;
  // <= lets the text after the last line feed be read; start then moves past the end to stop the
  // loop.
  while (start <= payload.size()) {
    size_t lf = payload.find('\n', start);
    std::string_view line = common::TrimSpace(payload.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
    start = lf == std::string_view::npos ? payload.size() + 1 : lf + 1;
    if (line.empty()) continue;
    // Parameters end at the first quote, so commas inside the quoted data do not split them.
    std::string_view head = line.substr(0, line.find('"'));
    if (line[0] == 'q' && line.size() >= 2) {
      c.setW(atoiDef(line.substr(1), c.w()));
    } else if (line[0] == 'Q' && line.size() >= 2) {
      // Only Q's first part, the height, is used: Q240,16 sets 240.
      c.setH(atoiDef(arg(splitCommas(line.substr(1)), 0), c.h()));
    } else if (line[0] == 'R' && line.size() >= 2 && isDigit(line[1])) {
      auto a = splitCommas(line.substr(1));
      rx = atoiDef(arg(a, 0), 0);
      ry = atoiDef(arg(a, 1), 0);
      int64_t head = eplHeadFor(c.w());
      // E.g. q799 then R16,0: the head is 832, so rx = 16 − 33 / 2 = 0.
      if (c.w() < head) rx -= (head - c.w()) / 2;  // undo the centring on the print head
    } else if (line[0] == 'A' && line.size() >= 2 && isDigit(line[1])) {
      drawText(c, rx, ry, line, head);
    } else if (line[0] == 'b' && line.size() >= 2) {
      drawQR(c, rx, ry, line, head);
    } else if (line.starts_with("LO")) {
      // LO x,y,width,height is a black bar; a missing size part counts as 1 dot.
      auto a = splitCommas(line.substr(2));
      c.fillRect(rx + atoiDef(arg(a, 0), 0), ry + atoiDef(arg(a, 1), 0), atoiDef(arg(a, 2), 1), atoiDef(arg(a, 3), 1),
                 "#000");
    }
  }
}

}  // namespace label::preview
