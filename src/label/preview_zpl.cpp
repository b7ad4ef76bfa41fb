// The ZPL reader of the preview: one pass over the "^" commands, drawing each field at its ^FS.

#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "label/label_metrics.h"
#include "label/preview_canvas.h"
#include "label/preview_svg.h"

namespace label::preview {
namespace {

// Font stack for all previewed text; drawText copies it and only sets white for ^FR fields.
constexpr TextStyle kZPLText{"'Arial Narrow','Roboto Condensed','Helvetica Neue',Arial,sans-serif"};

// The field assembled from commands since the last ^FS; drawField reads it once at ^FS, and
// fresh() then resets it to the ^CF defaults.
struct Field {
  int64_t x = 0, y = 0;
  bool baseline = false;  // the position names the text baseline (^FT)
  int h = 30, w = 30;     // font height and width
  // Set only by ^FB, which always makes fbLines at least 1; fbW 0 turns wrapping off.
  int fbW = 0, fbLines = 0;
  std::string fbAlign;
  bool reverse = false;
  char fh = 0;  // hexadecimal escape character, 0 for none
  bool isQR = false;
  int qrMag = 0;
  bool isGB = false;
  int gbW = 0, gbH = 0, gbT = 0;
  std::string data;
  // Set by ^FO or ^FT; a field without it is never drawn.
  bool hasPos = false;
};

// The width the printer gives a text at the field's font: (w / h) x (glyph units x h).
int64_t widthOf(const Field& f, double units) {
  // Floored at 1 so the division never runs by zero: for w 20 and h 40 the width is 0.5 × units ×
  // 40, that is 20 × units.
  double h = f.h > 1 ? f.h : 1;
  return truncSat(static_cast<double>(f.w) / h * (units * static_cast<double>(f.h)));
}
int64_t charW(const Field& f, std::string_view s) { return widthOf(f, zplUnits(s)); }

// units plus the glyph units of s, added one character at a time.
double extendUnits(double units, std::string_view s) {
  // DecodeRune must move p past each character, because the loop has no other increment.
  for (size_t p = 0; p < s.size();) units += zplGlyph(common::DecodeRune(s, p));
  return units;
}

void drawBox(Canvas& c, const Field& f) {
  int64_t w = f.gbW, h = f.gbH, t = f.gbT;
  // A border thinner than half the shorter side is stroked, inset by t/2: 100 × 50 with t 10
  // strokes 90 × 40 from x+5, y+5. With t 30, 60 is not below 50, so the box is filled instead.
  if (2 * t < (w < h ? w : h)) {
    c.strokeRect(f.x + t / 2, f.y + t / 2, w - t > 1 ? w - t : 1, h - t > 1 ? h - t : 1, t);
  } else {
    c.fillRect(f.x, f.y, w > t ? w : t, h > t ? h : t, "#000");
  }
}

void drawQR(Canvas& c, const Field& f) {
  std::string data = decodeFH(f.data, f.fh);
  size_t comma = data.find(',');
  // Up to three characters before the first comma are dropped along with it, so "QA,hi" encodes
  // "hi".
  if (comma != std::string::npos && comma <= 3) data.erase(0, comma + 1);  // the mode prefix, such as "QA,"
  c.qr(f.x, f.y, f.qrMag, data, QrLevel::kQ);
}

void drawText(Canvas& c, const Field& f) {
  std::string decoded = decodeFH(f.data, f.fh);
  std::string_view s = common::TrimSpace(decoded);
  if (s.empty()) return;
  std::vector<std::string> lines;
  if (f.fbW > 0) {
    // Greedy wrap. The glyph units of the open line are carried along and extended in text order,
    // which sums exactly as zplUnits of the joined line would, without rescanning it per word.
    double units = 0;
    for (auto& word : common::Words(s)) {
      // The first word always opens a line, even when it is wider than the block.
      if (!lines.empty()) {
        double joined = extendUnits(units + zplGlyph(U' '), word);
        if (widthOf(f, joined) <= f.fbW) {
          lines.back() += ' ';
          lines.back() += word;
          units = joined;
          continue;
        }
      }
      // A word that did not fit starts a new line, and the running units restart from that word
      // alone.
      units = zplUnits(word);
      lines.push_back(std::move(word));
    }
    const size_t limit = static_cast<size_t>(f.fbLines);
    if (lines.size() > limit) {
      // Surplus lines are joined onto the last allowed line: limit 2 with A, B, C gives A and "B
      // C", so that line may exceed fbW.
      for (size_t i = limit; i < lines.size(); ++i) lines[limit - 1] += " " + lines[i];
      lines.resize(limit);
    }
  } else {
    lines.emplace_back(s);
  }
  TextStyle style = kZPLText;
  style.white = f.reverse;
  const int64_t top = f.baseline ? f.y - f.h : f.y;
  // The baseline sits 0.82 heights below the top, and each later line is one height lower.
  const int64_t ascent = truncSat(static_cast<double>(f.h) * 0.82);
  for (size_t i = 0; i < lines.size(); ++i) {
    int64_t lw = charW(f, lines[i]);
    int64_t x = f.x;
    // Only C and R move a line: 100 dots centered in 400 add 150, and a line wider than the block
    // shifts left.
    if (f.fbAlign == "C") x += (f.fbW - lw) / 2;
    else if (f.fbAlign == "R") x += f.fbW - lw;
    c.text(x, top + static_cast<int64_t>(f.h) * static_cast<int64_t>(i) + ascent, f.h, style, lw, lines[i]);
  }
}

void drawField(Canvas& c, const Field& f) {
  if (!f.hasPos) return;
  // When one field set several kinds, a box wins over a QR code, and a QR code wins over text.
  if (f.isGB) drawBox(c, f);
  else if (f.isQR) drawQR(c, f);
  else drawText(c, f);
}

std::string_view trimTail(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == '\t' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

}  // namespace

void readZPL(Canvas& c, std::string_view payload) {
  // The ^LH origin and ^CF defaults outlive each field; only f is reset.
  int lhX = 0, lhY = 0, defH = 30, defW = 30;
  Field f;
  auto fresh = [&] {
    f = Field{};
    f.h = defH;
    f.w = defW;
  };
  size_t caret = payload.find('^');
  while (caret != std::string_view::npos) {
    size_t next = payload.find('^', caret + 1);
    // Runs up to the next caret or the end of input, keeping trailing whitespace for ^FD.
    std::string_view raw = payload.substr(caret + 1, next == std::string_view::npos ? std::string_view::npos : next - caret - 1);
    caret = next;
    std::string_view seg = trimTail(raw);
    if (seg.size() < 2) continue;
    std::string_view name = seg.substr(0, 2), rest = seg.substr(2);
    // rest starts after the font character; ^A@ keeps the name "A@" and matches no branch.
    if (seg[0] == 'A' && seg[1] != '@') name = "A";
    auto args = splitCommas(rest);

    if (name == "A") {
      std::string_view p = rest;  // after the font name
      // "^A0N,40,30" leaves p as "40,30", giving height 40 and width 30; "^A0,25" gives 25 for
      // both.
      if (!p.empty() && (p[0] == 'N' || p[0] == 'R' || p[0] == 'I' || p[0] == 'B')) p.remove_prefix(1);
      if (!p.empty() && p[0] == ',') p.remove_prefix(1);
      auto hw = splitCommas(p);
      int h = atoiDef(arg(hw, 0), 0), w = atoiDef(arg(hw, 1), 0);
      if (h > 0) f.h = f.w = h;
      if (w > 0) f.w = w;
    } else if (name == "CF") {
      if (rest.empty()) continue;
      int h = atoiDef(arg(args, 1), 0), w = atoiDef(arg(args, 2), 0);
      if (h > 0) defH = defW = h;
      if (w > 0) defW = w;
      // The new defaults also apply to the field already open.
      f.h = defH;
      f.w = defW;
    } else if (name == "FO" || name == "FT") {
      f.x = static_cast<int64_t>(lhX) + atoiDef(arg(args, 0), 0);
      f.y = static_cast<int64_t>(lhY) + atoiDef(arg(args, 1), 0);
      f.hasPos = true;
      f.baseline = name == "FT";
    } else if (name == "LH") {
      lhX = atoiDef(arg(args, 0), 0);
      lhY = atoiDef(arg(args, 1), 0);
    } else if (name == "FB") {
      f.fbW = atoiDef(arg(args, 0), 0);
      int lines = atoiDef(arg(args, 1), 1);
      f.fbLines = lines < 1 ? 1 : lines;
      std::string_view align = common::TrimSpace(arg(args, 3));
      f.fbAlign = align.empty() ? "L" : std::string(align);
    } else if (name == "FD") {
      // Uses the untrimmed text, so the data runs to the next caret including trailing spaces;
      // drawText trims it.
      f.data = std::string(raw.substr(2));
    } else if (name == "FH") {
      // A bare ^FH uses '_'.
      f.fh = rest.empty() ? '_' : rest[0];
    } else if (name == "FR") {
      f.reverse = true;
    } else if (name == "BQ") {
      f.isQR = true;
      f.qrMag = atoiDef(arg(args, 2), 2);
    } else if (name == "GB") {
      f.isGB = true;
      f.gbW = atoiDef(arg(args, 0), 1);
      f.gbH = atoiDef(arg(args, 1), 1);
      f.gbT = atoiDef(arg(args, 2), 1);
    } else if (name == "FS") {
      drawField(c, f);
      fresh();
    } else if (name == "PW") {
      c.setW(atoiDef(arg(args, 0), c.w()));
    } else if (name == "LL") {
      c.setH(atoiDef(arg(args, 0), c.h()));
    }
  }
}

}  // namespace label::preview
