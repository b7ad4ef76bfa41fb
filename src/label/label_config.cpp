/*
 * Validation, derived values and dot conversions for the label settings, font scales and badge
 * texts. LabelConfig::Validate checks its own members in a fixed order, then FontScales::Validate,
 * then each Fields key against KnownFieldKeys, returning only the first failure. Shows and Filter
 * share one rule for the optional texts: an absent Fields means DefaultFieldKeys, a present one is
 * matched exactly. The dot helpers turn millimetres into printer dots and widen to int64 before
 * subtracting, then saturate or clamp the result.
 */
#include "label/label_config.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "common/text.h"
#include "label/label_units.h"

namespace label {
namespace {

// Limit for the absolute X and Y offset; the message prints it with no decimals, giving "-20 e
// 20".
constexpr double kMaxOffsetMM = 20;

// Inclusive range check that NaN fails.
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// Exact, case-sensitive comparison, so "GAP" does not match "gap".
bool oneOf(std::string_view v, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed) {
    if (v == a) return true;
  }
  return false;
}

}  // namespace

double FontScales::factor(int v) {
  // Zero is the unset value, so it maps to 100 % instead of being clamped up to 50 %; e.g. 115
  // gives 1.15, -10 gives 0.5 and 300 gives 2.0.
  if (v == 0) return 1.0;
  return clampInt(v, kMinFontScale, kMaxFontScale) / 100.0;
}

common::Status FontScales::Validate() const {
  const std::pair<int, const char*> fields[] = {
      {Name, "nome"}, {Company, "empresa"}, {JobTitle, "cargo"}, {Category, "categoria"}, {Place, "cidade e assento"}};
  // Checked in the order Name, Company, JobTitle, Category, Place; the first bad one is reported.
  for (const auto& [v, label] : fields) {
    if (v != 0 && (v < kMinFontScale || v > kMaxFontScale)) {
      return common::Failf("tamanho da letra de {} deve ficar entre {}% e {}%", label, kMinFontScale, kMaxFontScale);
    }
  }
  return {};
}

std::string BadgeFields::Place() const {
  std::string_view city = common::TrimSpace(City);
  std::string_view seat = common::TrimSpace(Seat);
  std::string out(city);
  if (!seat.empty()) {
    if (!out.empty()) out += " · ";
    out += "Assento ";
    out += seat;
  }
  return out;
}

const std::vector<std::string_view>& KnownFieldKeys() {
  // Built once on first call; "name" is not listed, so Validate rejects it as a field key, and
  // Filter never hides the name anyway.
  static const std::vector<std::string_view> keys{kFieldCompany, kFieldJobTitle, kFieldCategory,
                                                  kFieldCity,    kFieldSeat,     kFieldQR};
  return keys;
}

const std::vector<std::string_view>& DefaultFieldKeys() {
  static const std::vector<std::string_view> keys{kFieldCompany, kFieldJobTitle, kFieldCategory, kFieldQR};
  return keys;
}

LabelConfig DefaultLabelConfig() {
  LabelConfig c;
  c.WidthMM = 100;
  c.HeightMM = 50;
  c.DPI = kDefaultDPI;
  c.MediaType = "gap";
  return c;
}

common::Status LabelConfig::Validate() const {
  // The first failing rule is returned, so a config with several bad values reports only the
  // earliest of them.
  if (!within(WidthMM, 15, 120)) return common::Fail("largura da etiqueta deve estar entre 15 e 120 mm");
  if (!within(HeightMM, 10, 300)) return common::Fail("altura da etiqueta deve estar entre 10 e 300 mm");
  if (DPI != 203 && DPI != 300 && DPI != 600) return common::Fail("resolução deve ser 203, 300 ou 600 dpi");
  if (!oneOf(MediaType, {"gap", "mark", "continuous"})) {
    return common::Fail("tipo de mídia deve ser gap, continuous ou mark");
  }
  if (!oneOf(PrintMethod, {"", "direct", "transfer"})) {
    return common::Fail("método de impressão deve ser direct ou transfer");
  }
  // Zero passes and keeps the printer's own darkness.
  if (Darkness < 0 || Darkness > 30) return common::Fail("escuridão deve estar entre 1 e 30 (0 = padrão da impressora)");
  if (!oneOf(Mode, {"", "badge", "label"})) return common::Fail("modo de impressão deve ser badge ou label");
  // fabs makes the range symmetric, and a NaN offset fails because within rejects NaN.
  if (!within(std::fabs(OffsetXMM), 0, kMaxOffsetMM) || !within(std::fabs(OffsetYMM), 0, kMaxOffsetMM)) {
    return common::Failf("o ajuste de posição deve ficar entre -{:.0f} e {:.0f} mm", kMaxOffsetMM, kMaxOffsetMM);
  }
  if (auto st = Fonts.Validate(); !st) return st;
  if (Fields) {
    for (const auto& key : *Fields) {
      bool known = false;
      // Duplicate keys pass; only unknown ones fail.
      for (auto k : KnownFieldKeys()) known = known || key == k;
      if (!known) return common::Failf("campo de etiqueta desconhecido: {}", common::Quote(key));
    }
  }
  return {};
}

bool LabelConfig::Shows(std::string_view key) const {
  if (!Fields) {
    for (auto k : DefaultFieldKeys()) {
      if (k == key) return true;
    }
    return false;
  }
  for (const auto& k : *Fields) {
    if (k == key) return true;
  }
  return false;
}

BadgeFields LabelConfig::Filter(BadgeFields f) const {
  // Name is never cleared, so a sticker whose Fields is empty still shows it.
  if (!Shows(kFieldCompany)) f.Company.clear();
  if (!Shows(kFieldJobTitle)) f.JobTitle.clear();
  if (!Shows(kFieldCategory)) f.Category.clear();
  if (!Shows(kFieldCity)) f.City.clear();
  if (!Shows(kFieldSeat)) f.Seat.clear();
  if (!Shows(kFieldQR)) f.QR.clear();
  return f;
}

std::string LabelConfig::String() const {
  return fmt::format("{:.0f}×{:.0f} mm @ {} dpi ({}, {}, {})", WidthMM, HeightMM, DPI, MediaType,
                     Transfer() ? "com fita" : "térmica direta", Mode == "label" ? "etiqueta para colar" : "direto no crachá");
}

std::string LabelConfig::eplSetup() const {
  std::string out = Transfer() ? "O\n" : "OD\n";
  if (Darkness > 0) {
    // Maps darkness 1..30 onto 1..15 by rounding half up: 1 and 2 give 1, 29 and 30 give 15.
    // Widening to int64 keeps Darkness + 1 from overflowing at INT_MAX, and the clamp caps larger
    // stored values at 15; zero or negative darkness writes no D line at all.
    int level = clampInt(static_cast<int>((static_cast<int64_t>(Darkness) + 1) / 2), 0, 15);
    out += fmt::format("D{}\n", level);
  }
  return out;
}

std::pair<int, int> LabelConfig::Dots() const { return {MMToDots(WidthMM, DPI), MMToDots(HeightMM, DPI)}; }

int LabelConfig::safeBottomDots() const { return MediaType == "continuous" ? 0 : MMToDots(2, DPI); }

// Subtracting in int64 and then saturating keeps an extreme h from overflowing int.
int LabelConfig::pageLengthDots(int h) const { return saturateInt(static_cast<int64_t>(h) - safeBottomDots()); }

int LabelConfig::zplOffsetYDots() const { return clampInt(MMToDots(OffsetYMM, DPI), -120, 120); }

// A negative (upward) offset clamps to 0.
int LabelConfig::eplOffsetYDots() const { return clampInt(MMToDots(OffsetYMM, DPI), 0, 400); }

int LabelConfig::contentHeight(int h, int dy) const {
  // A negative dy takes no room; e.g. with h = 400 and dy = 300 the remainder is under 100 dots,
  // so the h / 2 floor of 200 is returned.
  int64_t left = static_cast<int64_t>(h) - (dy > 0 ? dy : 0) - safeBottomDots();
  int64_t half = h / 2;
  return saturateInt(left > half ? left : half);
}

}  // namespace label
