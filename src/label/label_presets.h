#pragma once
// Built-in label sizes, the reading of the label length a printer measured, and the printer
// commands for roll calibration and for the thermal mode.
//
// Thread-safety: pure functions; the preset table is built once and only read.

#include <string>
#include <string_view>
#include <vector>

#include "printer/status.h"

namespace label {

struct LabelPreset {
  std::string Name;
  double WidthMM = 0;
  double HeightMM = 0;
  friend bool operator==(const LabelPreset&, const LabelPreset&) = default;
};

// The 11 built-in sizes, largest first (a fresh copy each call).
std::vector<LabelPreset> LabelPresets();
// Presets whose height is within 4 mm of the measured one, closest first, ties in table order;
// none when the measured height is 0 or less.
std::vector<LabelPreset> SuggestPresets(double detectedHeightMM);

// What a printer's status says about the loaded label.
struct MediaDetected {
  bool Known = false;
  int LengthDots = 0;
  double LengthMM = 0;
  int DPIAssumed = 0;
  bool ThermalTransfer = false;
  friend bool operator==(const MediaDetected&, const MediaDetected&) = default;
};

// The label length of a known status converted with dpi (0 or less counts as 203).
MediaDetected DetectMedia(const printer::Status& st, int dpi);

// The printer measures the loaded roll: "\nxa\n" for language "EPL", else "~JC".
std::string CalibrateCommand(std::string_view language);
// Sets and saves the print method: EPL "\nOD\n" / "\nO\n"; ZPL "^XA^MTD^JUS^XZ" / "^XA^MTT^JUS^XZ".
std::string ThermalModeCommand(bool direct, std::string_view language);

}  // namespace label
