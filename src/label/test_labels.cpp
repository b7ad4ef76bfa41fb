/*
 * Composes the operator's test label and ruler label as ZPL or EPL2 text. BuildTestLabel and
 * BuildRulerLabel go through build, which takes the given config or the default and reads the
 * model from the printer info. It calls the EPL composer only when that printer reports EPL. Every
 * composer works in the printable length (label height in dots less the safe bottom margin), sizes
 * fonts with fitFont and drops the remaining text lines once the next one would cross the bottom.
 * Both rulers place their ticks through forEachTick; ZPL payloads are finished by ApplyZPLMedia,
 * and EPL ones start from eplHeader.
 */
#include "label/test_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "label/epl_text.h"
#include "label/label_media.h"
#include "label/label_units.h"
#include "label/zpl_plain_text.h"

namespace label {
namespace {

constexpr std::string_view kTitle = "TESTE QUILLORA";
constexpr std::string_view kTestQR = "QL-TESTE-USB";

std::string zplHead(int64_t w, int64_t length) { return fmt::format("^XA\n^CI28\n^PW{}\n^LL{}\n^LH0,0\n", w, length); }

std::string sizeLine(const LabelConfig& cfg) { return fmt::format("Etiqueta {:.0f}x{:.0f} mm", cfg.WidthMM, cfg.HeightMM); }

std::string rulerSizeLine(const LabelConfig& cfg) {
  return fmt::format("{:.0f}x{:.0f} mm - {} dpi", cfg.WidthMM, cfg.HeightMM, cfg.DPI);
}

// One ruler tick every 5 mm along an edge, each position rounded on its own.
struct Tick {
  int64_t at;      // dots from the edge's start
  int length;      // 16 at whole centimetres, else 8
  bool numbered;   // a whole centimetre with room for its number before the end
  int cm;
};

// Calls f for the ticks at 5, 10, 15 mm and so on, each converted to dots on its own, until the
// first one that reaches end. A whole centimetre is numbered only if the next 5 mm tick also falls
// before end, so its digits have room. With the default 799-dot width, end is 795: 90 mm is
// numbered and the 100 mm tick is not drawn.
template <class F>
void forEachTick(int dpi, int64_t end, F f) {
  for (int mm = 5;; mm += 5) {
    int64_t at = MMToDots(mm, dpi);
    if (at >= end) return;
    bool whole = mm % 10 == 0;
    f(Tick{at, whole ? 16 : 8, whole && MMToDots(mm + 5, dpi) < end, mm / 10});
  }
}

bool useEPL(const printer::USBPrinterInfo* info) { return info != nullptr && info->Language() == printer::kLanguageEPL; }

// The two composers come in as function pointers, so the test and ruler labels share the config
// default and the language choice.
TestPayload build(const printer::USBPrinterInfo* info, const LabelConfig* cfg, const LocalTime& now,
                  std::string (*zpl)(const LabelConfig&, std::string_view, const LocalTime&),
                  std::string (*epl)(const LabelConfig&, std::string_view, const LocalTime&)) {
  const LabelConfig c = cfg != nullptr ? *cfg : DefaultLabelConfig();
  std::string_view model = info != nullptr ? std::string_view(info->Model) : std::string_view();
  if (useEPL(info)) return {epl(c, model, now), std::string(printer::kLanguageEPL)};
  return {zpl(c, model, now), std::string(printer::kLanguageZPL)};
}

}  // namespace

std::string FormatLocalTime(const LocalTime& t) {
  return fmt::format("{:02d}/{:02d}/{:04d} {:02d}:{:02d}:{:02d}", t.day, t.month, t.year, t.hour, t.minute, t.second);
}

std::string_view modeName(const LabelConfig& cfg) { return cfg.Sticker() ? "Etiqueta para colar" : "Direto no crachá"; }

std::string_view mediaLabel(std::string_view mediaType) {
  if (mediaType == "mark") return "marca preta";
  if (mediaType == "continuous") return "continua";
  return "com espaco (gap)";
}

int fitFont(std::string_view s, int64_t avail, int max) {
  if (s.empty()) return max;
  // s.size() counts bytes, so an accented UTF-8 letter counts twice. Example: the 14-byte title on
  // 310 dots gives 310 / 7.7 = 40.26, truncated to 40 and then capped at max 37; on 100 dots it
  // gives 12, which is raised to 14.
  double v = std::trunc(static_cast<double>(avail) / (static_cast<double>(s.size()) * 0.55));
  int fs = v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? -2147483647 - 1 : static_cast<int>(v);
  return clampInt(fs, 14, max);
}

TestPayload BuildTestLabel(const printer::USBPrinterInfo* info, const LabelConfig* cfg, const LocalTime& now) {
  return build(info, cfg, now, BuildZPLTestLabel, BuildEPLTestLabel);
}

TestPayload BuildRulerLabel(const printer::USBPrinterInfo* info, const LabelConfig* cfg, const LocalTime& now) {
  return build(info, cfg, now, BuildZPLRulerLabel, BuildEPLRulerLabel);
}

std::string BuildZPLTestLabel(const LabelConfig& cfg, std::string_view model, const LocalTime& now) {
  auto [W, H] = cfg.Dots();
  const int64_t w = W, L = static_cast<int64_t>(H) - cfg.safeBottomDots();
  // For 50 x 30 mm at 203 dpi (400 x 224 dots): the margin is 224/16 = 14 and the QR module is
  // 0.4*224/25 = 3.58, truncated to 3, so the symbol is 75 dots wide.
  const int64_t m = clampInt64(L / 16, 10, 24);
  const int64_t q = clampInt64(static_cast<int64_t>(0.4 * static_cast<double>(std::min(w, L)) / 25), 2, 8);
  const int64_t qrSize = 25 * q;  // a 25-module symbol is assumed
  // The QR goes in only if a text column of at least 140 dots is left beside it and it fits
  // between the margins; in the example the column is 400 - 42 - 75 = 283.
  const bool hasQR = w - 3 * m - qrSize >= 140 && qrSize + 2 * m <= L;
  const int64_t avail = hasQR ? w - 3 * m - qrSize - 8 : w - 2 * m - 8;
  // The title cap is 224/6 = 37, and fitFont on 275 dots gives 35, so the sublines get at most
  // 35*6/10 = 21.
  const int titleFS = fitFont(kTitle, avail, saturateInt(clampInt64(L / 6, 22, 56)));
  const int subFS = clampInt(titleFS * 6 / 10, 16, 34);

  std::vector<std::string> lines;
  if (!model.empty()) lines.push_back("Modelo: " + std::string(model));
  lines.emplace_back(modeName(cfg));
  lines.push_back(sizeLine(cfg));
  lines.push_back(fmt::format("{} dpi - {}", cfg.DPI, mediaLabel(cfg.MediaType)));
  lines.push_back(FormatLocalTime(now));

  std::string out = zplHead(w, L);
  out += fmt::format("^FO2,2^GB{},{},4^FS\n", w - 4, L - 4);
  out += fmt::format("^FO{},{}^A0N,{},{}^FD{}^FS\n", m, m + 6, titleFS, titleFS, kTitle);
  int64_t y = m + titleFS + 12;
  for (const auto& raw : lines) {
    // The model comes from the device: cleaned like every other free text written into ZPL.
    std::string text = zplText(raw);
    int fs = fitFont(text, avail, subFS);
    // The first line that would cross the bottom margin ends the list, so lines earlier in the
    // vector win on short labels.
    if (y + fs > L - m) break;
    out += fmt::format("^FO{},{}^A0N,{},{}^FD{}^FS\n", m, y, fs, fs, text);
    y += fs + 4;
  }
  // The QR is placed right of the text and centred vertically: (400 - 14 - 75 - 6, (224 - 75)/2) =
  // (305, 74).
  if (hasQR) out += fmt::format("^FO{},{}^BQN,2,{}^FDQA,{}^FS\n", w - m - qrSize - 6, (L - qrSize) / 2, q, kTestQR);
  out += "^XZ";
  return ApplyZPLMedia(out, cfg);
}

std::string BuildEPLTestLabel(const LabelConfig& cfg, std::string_view model, const LocalTime& now) {
  EPLHeader hdr = eplHeader(cfg);
  const int64_t w = hdr.w, L = static_cast<int64_t>(hdr.H) - cfg.safeBottomDots();
  std::string out = std::move(hdr.head);
  out += fmt::format("X2,2,3,{},{}\n", w - 3, L - 3);
  // Labels under 300 dots long get the smaller font 3 and, further down, a 26-dot step.
  out += eplText(14, 14, L < 300 ? eplFont{3, 1} : eplFont{4, 1}, false, kTitle);
  const std::string lines[] = {asciiFold(modeName(cfg)), sizeLine(cfg), "Modelo: " + std::string(model),
                               FormatLocalTime(now)};
  const int64_t step = L < 300 ? 26 : 34;
  // Lines start at step + 18 and advance by step - 6: 52, 80, 108 and 136 on the default label,
  // though each bottom check reserves a full step. Unlike ZPL, the model line prints even when the
  // model is empty.
  int64_t y = step + 18;
  for (const auto& line : lines) {
    if (y + step > L - 8) break;
    out += eplText(14, y, eplFont{2, 1}, false, asciiFold(line));
    y += step - 6;
  }
  if (w > 420) {
    // The QR is drawn only on labels wider than 420 dots, at x = w - 150 and y = L/2 - 60 kept
    // within 14..L-130. That gives (649, 132) on the default 799 x 384 label.
    out += fmt::format("b{},{},Q,m2,s4,eM,iA,\"{}\"\n", w - 150, clampInt64(L / 2 - 60, 14, L - 130), kTestQR);
  }
  out += "P1\n";
  return out;
}

std::string BuildZPLRulerLabel(const LabelConfig& cfg, std::string_view model, const LocalTime&) {
  auto [W, H] = cfg.Dots();
  const int64_t w = W, L = static_cast<int64_t>(H) - cfg.safeBottomDots();
  const int dpi = cfg.DPI;
  std::string out = zplHead(w, L);
  out += fmt::format("^FO1,1^GB{},{},3^FS\n", w - 2, L - 2);
  // The font is 24 on the default label, and the centimetre numbers print 4 dots smaller, at 20.
  const int64_t fs = clampInt64(L / 12, 14, 24);

  // Ticks stop 4 dots short of each edge's end, so they stay inside the frame. The top numbers sit
  // 3 dots right of their tick, starting at the tick's length below the edge.
  forEachTick(dpi, w - 4, [&](const Tick& t) {
    out += fmt::format("^FO{},2^GB2,{},2^FS\n", t.at, t.length);
    if (t.numbered) out += fmt::format("^FO{},{}^A0N,{},{}^FD{}^FS\n", t.at + 3, t.length, fs - 4, fs - 4, t.cm);
  });
  forEachTick(dpi, L - 4, [&](const Tick& t) {
    out += fmt::format("^FO2,{}^GB{},2,2^FS\n", t.at, t.length);
    // The left numbers start at x 20, beyond the 16-dot ticks, and are raised by half the font so
    // they centre on their tick.
    if (t.numbered) out += fmt::format("^FO{},{}^A0N,{},{}^FD{}^FS\n", 20, t.at - fs / 2, fs - 4, fs - 4, t.cm);
  });

  std::vector<std::string> lines{"TESTE DE MEDIDAS", std::string(modeName(cfg)), rulerSizeLine(cfg),
                                 fmt::format("Ajuste: {:+.1f} / {:+.1f} mm", cfg.OffsetXMM, cfg.OffsetYMM),
                                 "Numeros = centimetros"};
  if (!model.empty()) lines.push_back("Modelo: " + std::string(model));
  // The text block starts 8 mm in from the top-left corner and keeps 4 mm clear at the right and
  // bottom.
  const int64_t x = MMToDots(8, dpi), r = MMToDots(4, dpi);
  int64_t y = x;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string text = zplText(lines[i]);
    int size = fitFont(text, w - x - r, saturateInt(i == 0 ? fs + 6 : fs));
    if (y + size > L - r) break;
    out += fmt::format("^FO{},{}^A0N,{},{}^FD{}^FS\n", x, y, size, size, text);
    y += size + 5;
  }
  out += "^XZ";
  return ApplyZPLMedia(out, cfg);
}

std::string BuildEPLRulerLabel(const LabelConfig& cfg, std::string_view, const LocalTime&) {
  EPLHeader hdr = eplHeader(cfg);
  const int64_t w = hdr.w, L = static_cast<int64_t>(hdr.H) - cfg.safeBottomDots();
  std::string out = std::move(hdr.head);
  out += fmt::format("X1,1,3,{},{}\n", w - 2, L - 2);
  forEachTick(cfg.DPI, w - 4, [&](const Tick& t) { out += fmt::format("LO{},2,2,{}\n", t.at, t.length); });
  forEachTick(cfg.DPI, L - 4, [&](const Tick& t) { out += fmt::format("LO2,{},{},2\n", t.at, t.length); });
  const std::string lines[] = {"TESTE DE MEDIDAS", asciiFold(modeName(cfg)), rulerSizeLine(cfg), "Numeros = centimetros"};
  int64_t y = 30;
  for (const auto& line : lines) {
    if (y + 20 > L - 8) break;
    out += eplText(30, y, eplFont{2, 1}, false, line);
    y += 22;
  }
  out += "P1\n";
  return out;
}

}  // namespace label
