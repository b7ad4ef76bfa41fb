// Units, geometry and the preset sizes: the arithmetic every composer and ApplyZPLMedia rely on.

#include <climits>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "label/label_config.h"
#include "label/label_presets.h"
#include "label/label_testing.h"
#include "label/label_units.h"

namespace label {
namespace {

// A preset's size in mm and its expected (width, height) in dots at 203, 300 and 600 dpi.
struct PresetDots {
  double w, h;
  std::pair<int, int> at203, at300, at600;
};

TEST(LabelUnits, EveryPresetInDotsAtEachResolution) {
  // E.g. 100 × 150 mm at 203 dpi: 100 / 25.4 × 203 = 799.2 → 799, and 150 / 25.4 × 203 = 1198.8 →
  // 1199.
  const PresetDots cases[] = {
      {100, 150, {799, 1199}, {1181, 1772}, {2362, 3543}}, {100, 100, {799, 799}, {1181, 1181}, {2362, 2362}},
      {100, 75, {799, 599}, {1181, 886}, {2362, 1772}},    {100, 50, {799, 400}, {1181, 591}, {2362, 1181}},
      {90, 55, {719, 440}, {1063, 650}, {2126, 1299}},     {80, 50, {639, 400}, {945, 591}, {1890, 1181}},
      {80, 40, {639, 320}, {945, 472}, {1890, 945}},       {70, 50, {559, 400}, {827, 591}, {1654, 1181}},
      {60, 40, {480, 320}, {709, 472}, {1417, 945}},       {50, 30, {400, 240}, {591, 354}, {1181, 709}},
      {40, 25, {320, 200}, {472, 295}, {945, 591}},
  };
  auto presets = LabelPresets();
  // The rows must stay in the order LabelPresets returns its presets.
  ASSERT_EQ(presets.size(), std::size(cases));
  for (size_t i = 0; i < presets.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(presets[i].Name);
    EXPECT_EQ(presets[i].WidthMM, c.w);
    EXPECT_EQ(presets[i].HeightMM, c.h);
    EXPECT_EQ(sized(c.w, c.h, 203).Dots(), c.at203);
    EXPECT_EQ(sized(c.w, c.h, 300).Dots(), c.at300);
    EXPECT_EQ(sized(c.w, c.h, 600).Dots(), c.at600);
    EXPECT_TRUE(sized(c.w, c.h, 600).Validate()) << "every preset is a valid label";
  }
  EXPECT_EQ(presets[0].Name, "100 × 150 mm (4 × 6 pol)");
  EXPECT_EQ(presets[4].Name, "90 × 55 mm (crachá)");
}

TEST(LabelUnits, ConversionsRoundHalfAwayAndSaturate) {
  struct Case {
    double mm;
    int dpi;
    int dots;
  } cases[] = {
      {12.7, 203, 102},        // exactly 101.5
      {-12.7, 203, -102},      // half away from zero, also below zero
      {2, 203, 16}, {2, 300, 24}, {2, 600, 47},
      {10, 0, 80},             // dpi 0 counts as 203
      {10, -5, 80},
      {1e300, 600, INT_MAX}, {-1e300, 600, INT_MIN},
      {std::numeric_limits<double>::infinity(), 203, INT_MAX},
      {std::nan(""), 203, 0},
  };
  // 2 mm at 600 dpi is 47.24 → 47; infinity and 1e300 saturate to INT_MAX instead of overflowing.
  for (const auto& c : cases) EXPECT_EQ(MMToDots(c.mm, c.dpi), c.dots) << c.mm << " mm @ " << c.dpi;

  EXPECT_DOUBLE_EQ(DotsToMM(406, 0), 50.8);
  EXPECT_DOUBLE_EQ(DotsToMM(225, 300), 19.0);  // dots/dpi*25.4 = 19.04999...: the order matters
  EXPECT_DOUBLE_EQ(DotsToMM(-406, 203), -50.8);
  // INT_MAX dots at 1 dpi is huge but still a finite double.
  EXPECT_TRUE(std::isfinite(DotsToMM(INT_MAX, 1)));
}

TEST(LabelUnits, IntHelpers) {
  EXPECT_EQ(clampInt(5, 10, 2), 10) << "lo wins when the range is empty";
  EXPECT_EQ(clampInt(-3, 0, 10), 0);
  EXPECT_EQ(clampInt(30, 0, 10), 10);
  EXPECT_EQ(absInt(INT_MIN), INT_MAX);
  EXPECT_EQ(absInt(-7), 7);
  EXPECT_EQ(maxInt(3, 9), 9);
  EXPECT_EQ(minInt(3, 9), 3);
}

// The rows expect a safe bottom of about 2 mm (16 dots at 203, 24 at 300, 47 at 600, none on
// continuous media), and content equal to the height less the safe bottom and any downward offset:
// 400 − 16 − 40 = 344 for 5 mm down.
TEST(LabelUnits, MarginOffsetsAndContentHeight) {
  struct Case {
    const char* name;
    LabelConfig c;
    int safeBottom, zplY, eplY, content;  // content = contentHeight(H, zplOffsetYDots)
  };
  auto with = [](LabelConfig c, double dy) {
    c.OffsetYMM = dy;
    return c;
  };
  // The rows also expect the ZPL offset to stop at ±120 dots, the EPL offset to be 0 for upward
  // shifts and 400 at 600 dpi, and the content never to fall below half the height: 80 − 16 − 120
  // is negative, so 40.
  const Case cases[] = {
      {"default", DefaultLabelConfig(), 16, 0, 0, 384},
      {"continuous", sized(100, 50, 203, "continuous"), 0, 0, 0, 400},
      {"300 dpi", sized(100, 50, 300), 24, 0, 0, 567},
      {"600 dpi", sized(100, 50, 600), 47, 0, 0, 1134},
      {"down 5 mm", with(DefaultLabelConfig(), 5), 16, 40, 40, 344},
      {"up 5 mm", with(DefaultLabelConfig(), -5), 16, -40, 0, 384},
      {"down 20 mm at 600", with(sized(100, 50, 600), 20), 47, 120, 400, 1014},
      {"up 20 mm at 600", with(sized(100, 50, 600), -20), 47, -120, 0, 1134},
      {"never below half", with(sized(40, 10, 203), 20), 16, 120, 160, 40},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.c.safeBottomDots(), tc.safeBottom);
    EXPECT_EQ(tc.c.zplOffsetYDots(), tc.zplY);
    EXPECT_EQ(tc.c.eplOffsetYDots(), tc.eplY);
    EXPECT_EQ(tc.c.contentHeight(tc.c.Dots().second, tc.c.zplOffsetYDots()), tc.content);
  }
  LabelConfig d = DefaultLabelConfig();
  // Page length is the height less the 16-dot safe bottom; at INT_MIN the subtraction saturates
  // instead of wrapping.
  EXPECT_EQ(d.pageLengthDots(400), 384);
  EXPECT_EQ(d.pageLengthDots(INT_MIN), INT_MIN) << "saturates";
  // The half-height floor gives INT_MIN / 2; a negative offset is not subtracted, so INT_MAX − 16.
  EXPECT_EQ(d.contentHeight(INT_MIN, INT_MAX), INT_MIN / 2);
  EXPECT_EQ(d.contentHeight(INT_MAX, -5), INT_MAX - 16);
}

TEST(LabelPresets, SuggestionsByMeasuredHeight) {
  auto names = [](double h) {
    std::vector<std::string> out;
    for (const auto& p : SuggestPresets(h)) out.push_back(p.Name);
    return out;
  };
  // The 50 mm presets, 2 mm off, come before the 90 × 55 mm one, 3 mm off; presets more than 4 mm
  // from the measured height are left out, and so is every preset for a height that is not
  // positive or is NaN.
  EXPECT_EQ(names(52), (std::vector<std::string>{"100 × 50 mm (4 × 2 pol)", "80 × 50 mm", "70 × 50 mm",
                                                 "90 × 55 mm (crachá)"}));
  EXPECT_EQ(names(154), (std::vector<std::string>{"100 × 150 mm (4 × 6 pol)"})) << "4 mm is still in";
  EXPECT_TRUE(names(154.01).empty());
  EXPECT_TRUE(names(0).empty());
  EXPECT_TRUE(names(-3).empty());
  EXPECT_TRUE(names(std::nan("")).empty());
}

TEST(LabelPresets, DetectMediaAndCommands) {
  printer::Status st;
  st.known = true;
  st.label_length_dots = 406;
  st.thermal_transfer = true;
  // 406 dots is 50.8 mm at 203 dpi and 34.4 mm at 300 dpi; dpi 0 is reported as 203, and an
  // unknown status gives zeros but keeps the dpi.
  EXPECT_EQ(DetectMedia(st, 0), (MediaDetected{true, 406, 50.8, 203, true}));
  EXPECT_EQ(DetectMedia(st, 300), (MediaDetected{true, 406, 34.4, 300, true}));
  st.known = false;
  EXPECT_EQ(DetectMedia(st, 600), (MediaDetected{false, 0, 0, 600, false}));

  // Only the exact name EPL selects the EPL commands; "epl" and the empty name get the ZPL ones.
  EXPECT_EQ(CalibrateCommand("EPL"), "\nxa\n");
  EXPECT_EQ(CalibrateCommand("epl"), "~JC") << "exact language names";
  EXPECT_EQ(CalibrateCommand("ZPL"), "~JC");
  EXPECT_EQ(ThermalModeCommand(true, "EPL"), "\nOD\n");
  EXPECT_EQ(ThermalModeCommand(false, "EPL"), "\nO\n");
  EXPECT_EQ(ThermalModeCommand(true, "ZPL"), "^XA^MTD^JUS^XZ");
  EXPECT_EQ(ThermalModeCommand(false, ""), "^XA^MTT^JUS^XZ");
}

}  // namespace
}  // namespace label
