#pragma once
// Conversions between millimetres and printer dots, and the small integer helpers the label code
// shares. Every function accepts any input: a DPI of 0 or less counts as 203, results saturate to
// the int range instead of overflowing, and NaN counts as 0.
//
// Thread-safety: pure functions.

#include <cstdint>

namespace label {

inline constexpr int kDefaultDPI = 203;

int dpiOrDefault(int dpi);
// mm / 25.4 * dpi, rounded half away from zero.
int MMToDots(double mm, int dpi);
// dots / dpi * 25.4, rounded half away from zero to one decimal.
double DotsToMM(int dots, int dpi);

// lo when v < lo, hi when v > hi, else v (lo wins when lo > hi, unlike std::clamp).
int clampInt(int v, int lo, int hi);
int64_t clampInt64(int64_t v, int64_t lo, int64_t hi);  // the same rule over int64
int absInt(int v);  // |INT_MIN| saturates to INT_MAX
int maxInt(int a, int b);
int minInt(int a, int b);

// Rounded half away from zero and saturated to the int64 / int range; NaN gives 0.
int64_t roundHalfAway64(double v);
int roundHalfAway(double v);
// base * factor, rounded as roundHalfAway64 (a size under a scale factor).
int64_t scaled(int64_t base, double factor);
// An int64 saturated to the int range.
int saturateInt(int64_t v);

}  // namespace label
