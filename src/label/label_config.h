#pragma once
// The label settings of the kiosk's printer (`LabelConfig`), the per-text font sizes
// (`FontScales`) and the texts of one badge (`BadgeFields`), with their validation.
//
// All three are plain values, always passed by value; every operation is pure and, apart from
// Validate, accepts any value (out-of-range numbers saturate or clamp, never misbehave).
// JSON forms: label_json.h.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace label {

// Per-text font size, each a percentage of the composer's base size: 0 means 100 %, otherwise
// 50 to 200 (a stored value outside still acts as 50 or 200).
struct FontScales {
  int Name = 0;
  int Company = 0;
  int JobTitle = 0;
  int Category = 0;
  int Place = 0;  // the joined city and seat line

  // The factor a composer applies: 1.0 for 0, else the value clamped to 50..200, divided by 100.
  double name() const { return factor(Name); }
  double company() const { return factor(Company); }
  double jobTitle() const { return factor(JobTitle); }
  double category() const { return factor(Category); }
  double place() const { return factor(Place); }
  bool IsZero() const { return Name == 0 && Company == 0 && JobTitle == 0 && Category == 0 && Place == 0; }

  // The first value that is neither 0 nor within 50..200, as
  // "tamanho da letra de <text> deve ficar entre 50% e 200%".
  common::Status Validate() const;

  static double factor(int v);
  friend bool operator==(const FontScales&, const FontScales&) = default;
};

inline constexpr int kMinFontScale = 50;
inline constexpr int kMaxFontScale = 200;

// The texts of one badge or sticker, filled by the local API from a participant.
struct BadgeFields {
  std::string Name;
  std::string Company;
  std::string JobTitle;
  std::string Category;
  std::string QR;  // the text encoded in the badge's QR code
  std::string City;
  std::string Seat;

  // The trimmed city and "Assento <seat>", the parts present joined by " · "; empty when none.
  std::string Place() const;
  friend bool operator==(const BadgeFields&, const BadgeFields&) = default;
};

// Keys of the optional texts a sticker may show, in this order.
inline constexpr std::string_view kFieldCompany = "company";
inline constexpr std::string_view kFieldJobTitle = "job_title";
inline constexpr std::string_view kFieldCategory = "category";
inline constexpr std::string_view kFieldCity = "city";
inline constexpr std::string_view kFieldSeat = "seat";
inline constexpr std::string_view kFieldQR = "qr";
const std::vector<std::string_view>& KnownFieldKeys();
// Shown when Fields is absent: company, job_title, category, qr.
const std::vector<std::string_view>& DefaultFieldKeys();

// The label roll loaded in the printer and how a badge is printed on it.
struct LabelConfig {
  double WidthMM = 0;        // 15 to 120
  double HeightMM = 0;       // length along the feed, 10 to 300
  int DPI = 0;               // 203, 300 or 600; conversions treat 0 or less as 203
  std::string MediaType;     // "gap", "continuous" or "mark"
  std::string PrintMethod;   // "", "direct" or "transfer" (ribbon)
  int Darkness = 0;          // 0 keeps the printer's own; 1 to 30
  std::string Mode;          // "", "badge" or "label" (sticker mode)
  double OffsetXMM = 0;      // positive moves the print right; -20 to 20
  double OffsetYMM = 0;      // positive moves the print down; -20 to 20
  bool Rotate180 = false;
  bool KeepModelSize = false;  // ZPL payloads keep their own size; never serialised
  // Optional texts a sticker shows. Absent: the default set; present and empty: none.
  std::optional<std::vector<std::string>> Fields;
  FontScales Fonts;

  // First failing rule, with its Portuguese message; none when valid.
  common::Status Validate() const;
  // Whether `key` is in Fields, or in the default set when Fields is absent (exact match).
  bool Shows(std::string_view key) const;
  // A copy of f without the optional texts this configuration hides; Name is always kept.
  BadgeFields Filter(BadgeFields f) const;
  // "100×50 mm @ 203 dpi (gap, térmica direta, direto no crachá)" for logs and the media answer.
  std::string String() const;
  // EPL media-method lines: "O\n" or "OD\n", then "D<n>\n" when Darkness > 0.
  std::string eplSetup() const;

  // (width, height) in dots.
  std::pair<int, int> Dots() const;
  // The 2 mm kept free at the trailing edge (0 for continuous media).
  int safeBottomDots() const;
  // h less the bottom margin: the label length written to ZPL payloads.
  int pageLengthDots(int h) const;
  // Y offset in dots clamped to the ZPL label-top range -120..120.
  int zplOffsetYDots() const;
  // Y offset in dots clamped to 0..400 (EPL cannot move up).
  int eplOffsetYDots() const;
  // Height left for content below a downward offset dy and above the margin; at least h / 2.
  int contentHeight(int h, int dy) const;
  bool hasPlacement() const { return OffsetXMM != 0 || OffsetYMM != 0 || Rotate180; }
  bool Transfer() const { return PrintMethod == "transfer"; }
  bool Sticker() const { return Mode == "label"; }

  friend bool operator==(const LabelConfig&, const LabelConfig&) = default;
};

// 100 x 50 mm, 203 dpi, gap; everything else zero (Fields absent).
LabelConfig DefaultLabelConfig();

}  // namespace label
