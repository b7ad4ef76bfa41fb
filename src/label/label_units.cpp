/*
 * Millimetre/dot conversions and saturating integer helpers. Every rounding goes through
 * roundHalfAway64, which turns NaN into 0 and clamps to int64 before casting, and saturateInt then
 * narrows that to int, so no input overflows.
 */
#include "label/label_units.h"

#include <cmath>
#include <limits>

namespace label {

int64_t roundHalfAway64(double v) {
  // Casting NaN to an integer is undefined, so it is caught first.
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // 2^63 is exactly representable; anything at or above it saturates.
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // -2^63 is also exact and equals the int64 minimum, so r at that value returns what the cast
  // would.
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

int saturateInt(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

int roundHalfAway(double v) { return saturateInt(roundHalfAway64(v)); }

int64_t scaled(int64_t base, double factor) { return roundHalfAway64(static_cast<double>(base) * factor); }

int dpiOrDefault(int dpi) { return dpi > 0 ? dpi : kDefaultDPI; }

// E.g. 12.7 mm at 203 dpi is exactly 101.5 dots and rounds to 102.
int MMToDots(double mm, int dpi) { return roundHalfAway(mm / 25.4 * dpiOrDefault(dpi)); }

double DotsToMM(int dots, int dpi) {
  double mm = static_cast<double>(dots) / dpiOrDefault(dpi) * 25.4;
  // Rounds to a tenth: 225 dots at 300 dpi gives 19.0499..., which times 10 rounds to 190, so
  // 19.0.
  return std::round(mm * 10) / 10;
}

int clampInt(int v, int lo, int hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

int64_t clampInt64(int64_t v, int64_t lo, int64_t hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

int absInt(int v) {
  // Negating INT_MIN would overflow int.
  if (v == std::numeric_limits<int>::min()) return std::numeric_limits<int>::max();
  return v < 0 ? -v : v;
}

int maxInt(int a, int b) { return a > b ? a : b; }
int minInt(int a, int b) { return a < b ? a : b; }

}  // namespace label
