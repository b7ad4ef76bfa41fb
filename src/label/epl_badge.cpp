/*
 * Lays out an EPL2 badge from top to bottom in dots, starting from the header eplHeader builds. On
 * wide labels a QR code is appended to the header first, at the right edge and centred vertically.
 * Layout then tracks the top of the next line against a lower limit that the category band pulls
 * up. placeName and placeLine add only the lines that fit above that limit, with pickEPLFont
 * choosing each font. Because lines that don't fit are dropped, the order name, company, job
 * title, place sets their priority. The reversed band is printed last at that limit.
 */
#include "label/epl_badge.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "common/text.h"
#include "label/epl_text.h"
#include "label/label_units.h"
#include "label/qr_matrix.h"

namespace label {
namespace {

// Where the next line goes and how far the text area reaches.
struct Layout {
  int64_t m = 0;     // margin
  int64_t y = 0;     // top of the next line
  int64_t catY = 0;  // lower limit of the text area (the top of the category band once placed)
  // The width text lines may use; it is narrowed to the left of the QR code when there is one.
  int64_t availW = 0;
  std::string job;

  // Height left above the band, 4 dots of air kept.
  int64_t room() const { return catY - 4 - y; }
  // Prints at the left margin, then moves y down by the font height plus the gap.
  void print(const eplFont& f, std::string_view text, int64_t gapBelow) {
    job += eplText(m, y, f, false, text);
    y += f.height() + gapBelow;
  }
};

// The target height is half the room, clamped to 24–96, scaled and capped by the room. Two lines
// are tried only when the name has a space and the one-line font falls below 60% of that target.
// They are used only if the longer half fits uncut and gets a taller font. For example, "Maria de
// Lourdes Albuquerque" ends up as two 3×3 lines.
void placeName(Layout& l, const std::string& name, double factor) {
  int64_t base = clampInt64(l.room() / 2, 24, 96);
  int64_t maxH = std::min(scaled(base, factor), l.room());
  FontFit one = pickEPLFont(name, l.availW, maxH);
  TwoLines parts = splitTwoLines(name);
  if (parts.ok && one.font.height() < maxH * 6 / 10) {
    const std::string& longer = parts.second.size() > parts.first.size() ? parts.second : parts.first;
    FontFit two = pickEPLFont(longer, l.availW, std::min(maxH, (l.catY - l.y - 10) / 2));
    if (two.text == longer && two.font.height() > one.font.height()) {
      l.print(two.font, parts.first, 6);
      l.print(two.font, parts.second, 8);
      return;
    }
  }
  l.print(one.font, one.text, 8);
}

// A secondary line: left out when empty or when the room above the band is too small for it.
void placeLine(Layout& l, const std::string& text, int64_t lo, int64_t hi, double factor) {
  // The target is a third of the room, clamped to lo–hi and then scaled.
  int64_t base = scaled(clampInt64(l.room() / 3, lo, hi), factor);
  if (text.empty() || l.room() < 12) return;
  FontFit fit = pickEPLFont(text, l.availW, std::min(base, l.room()));
  // pickEPLFont's fallback font 1×1 ignores maxH, so this recheck drops a line that would still
  // overflow.
  if (l.room() < fit.font.height()) return;
  l.print(fit.font, fit.text, 6);
}

}  // namespace

std::string BuildEPLBadge(const LabelConfig& cfg, BadgeFields f) {
  if (cfg.Sticker()) f = cfg.Filter(std::move(f));
  EPLHeader hdr = eplHeader(cfg);
  const int64_t w = hdr.w, H = hdr.H;
  Layout l;
  // The limit starts at the content height; the band, when present, then raises it.
  l.catY = cfg.contentHeight(hdr.H, cfg.eplOffsetYDots());
  // The margin is a twenty-fourth of the height, clamped to 8–20 dots; H = 400 gives 16.
  l.m = clampInt64(H / 24, 8, 20);
  const int64_t m = l.m;

  // Texts are folded first, since eplEscape would turn each non-ASCII character into a space.
  const std::string name = asciiFold(f.Name), company = asciiFold(f.Company), job = asciiFold(f.JobTitle),
                    category = asciiFold(f.Category), qr = asciiFold(f.QR), place = asciiFold(f.Place());

  int64_t qrSize = 0;
  if (w >= 480 && !qr.empty()) {
    const int64_t mods = qrModules(qr, QrLevel::kM);
    const int64_t limit = l.catY - 2 * m;
    // Module size starts at 28% of the width, capped by the vertical room, divided by the module
    // count and clamped to 2–8. It then shrinks until the code fits and leaves at least 240 dots
    // beside it. On the default label, 223 / 21 = 10 is clamped to 8, giving a 168-dot code at x
    // 615.
    const int64_t s0 = clampInt64(std::min(limit, static_cast<int64_t>(0.28 * static_cast<double>(w))) / mods, 2, 8);
    for (int64_t s = s0; s >= 2; --s) {
      if (mods * s <= limit && w - 3 * m - mods * s >= 240) {
        qrSize = mods * s;
        hdr.head += fmt::format("b{},{},Q,m2,s{},eM,iA,\"{}\"\n", w - m - qrSize, (l.catY - qrSize) / 2, s, eplEscape(qr));
        break;
      }
    }
  }
  const int64_t fullW = w - 2 * m;
  l.availW = qrSize > 0 ? w - 3 * m - qrSize : fullW;
  l.job = std::move(hdr.head);
  l.y = m;

  FontFit band;
  const bool hasBand = !category.empty();
  if (hasBand) {
    // The band is about a seventh of the area, clamped to 16–48 dots and scaled. It spans the full
    // width, and the limit moves up by the band plus one margin, so the band sits a margin above
    // the bottom.
    int64_t maxH = scaled(clampInt64(l.catY / 7, 16, 48), cfg.Fonts.category());
    band = pickEPLFont(" " + common::ToUpper(category) + " ", fullW, maxH);
    l.catY -= m + band.font.height();
  }
  if (!name.empty()) placeName(l, name, cfg.Fonts.name());
  placeLine(l, company, 16, 48, cfg.Fonts.company());
  placeLine(l, job, 12, 24, cfg.Fonts.jobTitle());
  placeLine(l, place, 12, 24, cfg.Fonts.place());
  // The band is printed only if the text lines stayed above its top.
  if (hasBand && l.y < l.catY) l.job += eplText(m, l.catY, band.font, true, band.text);
  l.job += "P1\n";
  return std::move(l.job);
}

}  // namespace label
