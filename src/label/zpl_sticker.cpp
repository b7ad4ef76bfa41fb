/*
 * Builds the sticker-mode badge as ZPL from the label's size. BuildBadgeSticker picks EPL or ZPL;
 * BuildZPLSticker first filters the fields through the configuration and cleans each text with
 * zplText, then sizes a QR code on the right. It places the name, company, job title and place
 * downward from the top margin and a reversed category band at the bottom, and finally passes the
 * format to ApplyZPLMedia. Font sizes start from clamped fractions of the content height, are
 * scaled by the configured font factors, and are shrunk by zplFit to the width left beside the QR
 * code.
 */
#include "label/zpl_sticker.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "common/text.h"
#include "label/epl_badge.h"
#include "label/label_media.h"
#include "label/label_metrics.h"
#include "label/label_units.h"
#include "label/qr_matrix.h"
#include "label/zpl_plain_text.h"

namespace label {
namespace {

// Both sizes are narrowed from 64 bits through saturateInt before zplFit sees them.
int fit(std::string_view text, int64_t avail, int64_t maxFS) { return zplFit(text, saturateInt(avail), saturateInt(maxFS)); }

}  // namespace

std::string BuildBadgeSticker(const LabelConfig& cfg, std::string_view language, const BadgeFields& f) {
  // The match is exact and case-sensitive: "epl" builds the ZPL sticker.
  if (language == "EPL") return BuildEPLBadge(cfg, f);
  return BuildZPLSticker(cfg, f);
}

std::string BuildZPLSticker(const LabelConfig& cfg, BadgeFields f) {
  // Filter runs before any size is computed; the layout below skips each empty text, so a text
  // left empty here takes no room.
  f = cfg.Filter(std::move(f));
  auto [W, Hd] = cfg.Dots();
  const int64_t w = W, H = Hd;
  // w is the full width, but h is the content height without the Y offset (384 - 40 = 344 for a 5
  // mm offset). The margin comes from the full H: 384 / 14 = 27, clamped to 26.
  const int64_t h = cfg.contentHeight(Hd, cfg.zplOffsetYDots());
  const int64_t m = clampInt64(H / 14, 10, 26);

  const std::string name = zplText(f.Name), company = zplText(f.Company), job = zplText(f.JobTitle),
                    category = zplText(f.Category), qr = zplText(f.QR), place = zplText(f.Place());

  int64_t qrSize = 0, qrModule = 0;
  // The module starts at trunc(0.42 x min(w, h) / modules), clamped 2-10, and shrinks until the
  // text column keeps at least 220 dots and the code fits the height with both margins. For
  // example, on 799 x 384 with 21 modules it starts at 7: 799 - 78 - 147 = 574 >= 220 and 147 + 52
  // <= 384, so the size is 147. If no module from s0 down to 2 fits, no QR code is drawn.
  if (!qr.empty()) {
    const int64_t mods = qrModules(qr, QrLevel::kQ);
    const int64_t s0 = clampInt64(static_cast<int64_t>(0.42 * static_cast<double>(std::min(w, h)) / static_cast<double>(mods)), 2, 10);
    for (int64_t s = s0; s >= 2; --s) {
      if (w - 3 * m - mods * s >= 220 && h >= mods * s + 2 * m) {
        qrSize = mods * s;
        qrModule = s;
        break;
      }
    }
  }
  // With the QR code the text column is 799 - 78 - 147 = 574 dots; without it, it is 799 - 52 =
  // 747.
  const int64_t avail = qrSize > 0 ? w - 3 * m - qrSize : w - 2 * m;

  // The page is declared with the content height: the layout already leaves the Y offset out, so
  // the media step must not shrink the sticker for it a second time.
  std::string out = fmt::format("^XA\n^CI28\n^PW{}\n^LL{}\n^LH0,0\n", w, h);
  int64_t y = m;

  // The band height is h / 6 clamped to 26-46, scaled, and then kept between 22 and h / 3. For h =
  // 384, 64 becomes 46.
  int64_t catH = 0;
  if (!category.empty()) {
    int64_t v = scaled(clampInt64(h / 6, 26, 46), cfg.Fonts.category());
    catH = clampInt64(v, 22, std::max<int64_t>(h / 3, 22));
  }
  int64_t bottom = h - m;

  // For h = 384 the largest name size is 80. Two lines are tried only when one line falls below
  // 60% of that, the label is at least 160 dots tall and the name has a space. The two-line size
  // is the smaller of the fit at 1.8 x the width and the fit of the longest word, and it is used
  // only if it is larger than the one-line size.
  if (!name.empty()) {
    int64_t maxFS = clampInt64(scaled(clampInt64(h / 4, 26, 80), cfg.Fonts.name()), 14, h / 2);
    int64_t fs = fit(name, avail, maxFS);
    int64_t lines = 1;
    if (fs < maxFS * 6 / 10 && h >= 160 && name.find(' ') != std::string::npos) {
      int64_t a = std::min(fit(name, avail * 18 / 10, maxFS), fit(longestWord(name), avail, maxFS));
      if (fs < a) {
        lines = 2;
        fs = a;
      }
    }
    // This is the room per line above the category band and its 4-dot gap. It caps the size, with
    // a floor of 12 dots even when lim is smaller.
    int64_t lim = (bottom - y - (catH > 0 ? catH + 4 : 0)) / lines - 4;
    if (fs > lim) fs = std::max<int64_t>(lim, 12);
    out += fmt::format("^FO{},{}^A0N,{},{}^FB{},{},0,L,0^FD{}^FS\n", m, y, fs, fs, avail, lines, name);
    // Each line takes fs + 4 dots, then 6 more follow: 26 + 84 + 6 = 116 for the sample name at
    // 80.
    y += lines * (fs + 4) + 6;
  }

  // A one-line text is dropped without a trace when it would reach into the band. bottom is not
  // yet lowered here, so catH is subtracted by hand.
  auto line = [&](const std::string& text, int64_t base) {
    if (text.empty()) return;
    int64_t fs = fit(text, avail, clampInt64(base, 12, h / 3));
    if (y + fs > bottom - catH) return;
    out += fmt::format("^FO{},{}^A0N,{},{}^FB{},1,0,L,0^FD{}^FS\n", m, y, fs, fs, avail, text);
    y += fs + 6;
  };
  line(company, scaled(clampInt64(h / 9, 18, 38), cfg.Fonts.company()));
  line(job, scaled(clampInt64(h / 11, 16, 30), cfg.Fonts.jobTitle()));
  line(place, scaled(clampInt64(h / 11, 16, 30), cfg.Fonts.place()));

  if (!category.empty()) {
    // For the sample, 358 - 46 = 312 is the band's top.
    bottom -= catH;
    if (y < bottom) {
      const std::string upper = common::ToUpper(category);
      // For the sample this gives 34, fitted into the width less 16 dots.
      int64_t fs = clampInt64(scaled(clampInt64(catH - 12, 16, 34), cfg.Fonts.category()), 12, catH - 6);
      fs = fit(upper, avail - 16, fs);
      // A box as thick as it is tall is solid, and ^FR then prints the text reversed over it. The
      // text is centred vertically: 312 + (46 - 34) / 2 = 318.
      out += fmt::format("^FO{},{}^GB{},{},{}^FS\n", m, bottom, avail, catH, catH);
      out += fmt::format("^FO{},{}^FR^A0N,{},{}^FB{},1,0,C,0^FD{}^FS\n", m, bottom + (catH - fs) / 2, fs, fs, avail, upper);
    }
  }
  if (qrSize > 0) {
    // The code sits at the right margin, centred vertically on the content height: 799 - 26 - 147
    // = 626 and (384 - 147) / 2 = 118.
    out += fmt::format("^FO{},{}^BQN,2,{}^FDQA,{}^FS\n", w - m - qrSize, (h - qrSize) / 2, qrModule, qr);
  }
  out += "^XZ";
  return ApplyZPLMedia(out, cfg);
}

// The previews and tests depend on these exact texts; Place() joins the city and seat as "São
// Paulo · Assento A-12".
BadgeFields SampleBadgeFields() {
  BadgeFields f;
  f.Name = "Beatriz Amaral";
  f.Company = "Empresa Exemplo";
  f.JobTitle = "Diretora";
  f.Category = "Palestrante";
  f.QR = "QL-AMOSTRA";
  f.City = "São Paulo";
  f.Seat = "A-12";
  return f;
}

}  // namespace label
