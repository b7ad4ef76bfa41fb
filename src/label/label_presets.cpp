/*
 * Holds the built-in label sizes in one static table and derives from it the suggestions for a
 * measured roll height. It also reads the media a printer status reports and gives the calibration
 * and thermal-mode commands, which differ between EPL and every other language.
 */
#include "label/label_presets.h"

#include <algorithm>
#include <cmath>

#include "label/label_units.h"

namespace label {
namespace {

// A measured height matches a preset within this distance, inclusive.
constexpr double kSuggestToleranceMM = 4;

const std::vector<LabelPreset>& presetTable() {
  static const std::vector<LabelPreset> table{
      {"100 × 150 mm (4 × 6 pol)", 100, 150},
      {"100 × 100 mm", 100, 100},
      {"100 × 75 mm", 100, 75},
      {"100 × 50 mm (4 × 2 pol)", 100, 50},
      {"90 × 55 mm (crachá)", 90, 55},
      {"80 × 50 mm", 80, 50},
      {"80 × 40 mm", 80, 40},
      {"70 × 50 mm", 70, 50},
      {"60 × 40 mm", 60, 40},
      {"50 × 30 mm", 50, 30},
      {"40 × 25 mm", 40, 25},
  };
  return table;
}

}  // namespace

std::vector<LabelPreset> LabelPresets() { return presetTable(); }

std::vector<LabelPreset> SuggestPresets(double detectedHeightMM) {
  std::vector<LabelPreset> out;
  // !(x > 0) also turns NaN away.
  if (!(detectedHeightMM > 0)) return out;
  for (const auto& p : presetTable()) {
    if (std::fabs(p.HeightMM - detectedHeightMM) <= kSuggestToleranceMM) out.push_back(p);
  }
  // Measured 52 mm: the three 50 mm rows (2 off) come first in table order, then 90 × 55 (3 off);
  // every other row falls outside.
  std::stable_sort(out.begin(), out.end(), [&](const LabelPreset& a, const LabelPreset& b) {
    return std::fabs(a.HeightMM - detectedHeightMM) < std::fabs(b.HeightMM - detectedHeightMM);
  });
  return out;
}

MediaDetected DetectMedia(const printer::Status& st, int dpi) {
  MediaDetected d;
  d.DPIAssumed = dpiOrDefault(dpi);
  // An unknown status still records the DPI assumed, with Known false and a zero length.
  if (!st.known) return d;
  d.Known = true;
  d.LengthDots = st.label_length_dots;
  d.LengthMM = DotsToMM(st.label_length_dots, d.DPIAssumed);
  d.ThermalTransfer = st.thermal_transfer;
  return d;
}

std::string CalibrateCommand(std::string_view language) { return language == "EPL" ? "\nxa\n" : "~JC"; }

std::string ThermalModeCommand(bool direct, std::string_view language) {
  if (language == "EPL") return direct ? "\nOD\n" : "\nO\n";
  return direct ? "^XA^MTD^JUS^XZ" : "^XA^MTT^JUS^XZ";
}

}  // namespace label
