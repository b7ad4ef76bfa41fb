// ApplyZPLMedia and the refit of payloads made for another label: every ZPL payload passes here
// last, so each byte of its output is pinned.

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "label/label_config.h"
#include "label/label_media.h"

namespace label {
namespace {

const char* kSimple = "^XA^FO10,10^FDx^FS^XZ";

struct MediaCase {
  const char* name;
  std::function<void(LabelConfig&)> edit;
  const char* in;
  const char* out;
};

// Each case starts from DefaultLabelConfig, applies its edit and compares the whole output text,
// so any reordering of the inserted commands fails.
void runCases(const std::vector<MediaCase>& cases) {
  for (const auto& tc : cases) {
    LabelConfig c = DefaultLabelConfig();
    tc.edit(c);
    EXPECT_EQ(ApplyZPLMedia(tc.in, c), tc.out) << tc.name;
  }
}

// Continuous media writes ^LL400 where gap and mark write ^LL384, so the page length follows the
// tracking type; any other media type falls back to ^MNY.
TEST(ApplyZPLMedia, MediaTypesAndPrintMethods) {
  // Removals cover the whole payload: ^MNN,-5 and ^MNw both go and the lower-case ^mtd stays. A
  // second block's ^MTT is stripped too, although only the first ^XA gets the inserts.
  runCases({
      {"gap direct", [](LabelConfig&) {}, kSimple, "^XA^MTD^MNY^PW799^LL384^FO10,10^FDx^FS^XZ"},
      {"continuous", [](LabelConfig& c) { c.MediaType = "continuous"; }, kSimple,
       "^XA^MTD^MNN^PW799^LL400^FO10,10^FDx^FS^XZ"},
      {"mark", [](LabelConfig& c) { c.MediaType = "mark"; }, kSimple, "^XA^MTD^MNM^PW799^LL384^FO10,10^FDx^FS^XZ"},
      {"transfer", [](LabelConfig& c) { c.PrintMethod = "transfer"; }, kSimple,
       "^XA^MTT^MNY^PW799^LL384^FO10,10^FDx^FS^XZ"},
      {"payload's own media commands replaced", [](LabelConfig& c) { c.PrintMethod = "direct"; },
       "^XA^MTT^MNN,-5^MNw^mtd^FO10,10^FDx^FS^XZ", "^XA^MTD^MNY^PW799^LL384^mtd^FO10,10^FDx^FS^XZ"},
      {"only the first ^XA gets the commands", [](LabelConfig&) {}, "^XA^FDa^FS^XZ^XA^MTT^FDb^FS^XZ",
       "^XA^MTD^MNY^PW799^LL384^FDa^FS^XZ^XA^FDb^FS^XZ"},
      {"no ^XA: removals only", [](LabelConfig&) {}, "^MTT^MNY^PW812^LL406^FDx^FS", "^FDx^FS"},
      {"darkness commands go without ^XA too", [](LabelConfig& c) { c.Darkness = 9; },
       "~SD20^FDx^FS", "^FDx^FS"},
  });
}

TEST(ApplyZPLMedia, OffsetsRotationAndDarkness) {
  // At the default DPI, 2 mm is 16 dots and ^LS takes its negation. The 600 dpi case pins a y
  // offset clamped to -120 dots. An offset that rounds to 0 adds no placement, so the payload's
  // ^LS and ^POI stay, and darkness 0 keeps the payload's ~SD.
  runCases({
      {"x offset 2 mm", [](LabelConfig& c) { c.OffsetXMM = 2; }, "^XA^LS10^FDx^FS^XZ",
       "^XA^MTD^MNY^LS-16^PW799^LL384^FDx^FS^XZ"},
      {"x offset -2 mm", [](LabelConfig& c) { c.OffsetXMM = -2; }, kSimple,
       "^XA^MTD^MNY^LS16^PW799^LL384^FO10,10^FDx^FS^XZ"},
      {"y offset -20 mm at 600 dpi clamps", [](LabelConfig& c) { c.OffsetYMM = -20; c.DPI = 600; c.KeepModelSize = true; },
       kSimple, "^XA^MTD^MNY^LT-120^FO10,10^FDx^FS^XZ"},
      {"rotation removes the payload's orientation", [](LabelConfig& c) { c.Rotate180 = true; },
       "^XA^PON^LT5^LS-3^FDx^FS^XZ", "^XA^MTD^MNY^POI^PW799^LL384^FDx^FS^XZ"},
      {"all three in order", [](LabelConfig& c) { c.OffsetXMM = 2; c.OffsetYMM = 5; c.Rotate180 = true; c.KeepModelSize = true; },
       kSimple, "^XA^MTD^MNY^LS-16^LT40^POI^FO10,10^FDx^FS^XZ"},
      {"tiny offset rounds to nothing", [](LabelConfig& c) { c.OffsetXMM = 0.01; }, "^XA^LS10^POI^FDx^FS^XZ",
       "^XA^MTD^MNY^PW799^LL384^LS10^POI^FDx^FS^XZ"},
      {"no placement keeps the payload's", [](LabelConfig&) {}, "^XA^LS10^PON^FDx^FS^XZ",
       "^XA^MTD^MNY^PW799^LL384^LS10^PON^FDx^FS^XZ"},
      {"darkness 25", [](LabelConfig& c) { c.Darkness = 25; }, "~SD10^XA~SD3^FDx^FS^XZ",
       "~SD25^XA^MTD^MNY^PW799^LL384^FDx^FS^XZ"},
      {"darkness 5", [](LabelConfig& c) { c.Darkness = 5; }, kSimple, "~SD05^XA^MTD^MNY^PW799^LL384^FO10,10^FDx^FS^XZ"},
      {"darkness 0 keeps the payload's", [](LabelConfig&) {}, "~SD10^XA^FDx^FS^XZ",
       "~SD10^XA^MTD^MNY^PW799^LL384^FDx^FS^XZ"},
  });
}

TEST(ApplyZPLMedia, RefitsPayloadsMadeForAnotherLabel) {
  // Traced in fitZPL: scale 384/406 and home 25,5. ^FO100,50 becomes 95,47 and ^GB400 becomes 378.
  // The ^BY height 100 becomes 95 while its width 2 stays 2, the ^BQ magnification 10 becomes 9,
  // and ^FT812,406 lands on 768,384.
  const char* k812 =
      "^XA^PW812^LL406^LH10,5^FO100,50^A0N,30,28^FDx^FS^GB400,3,3^FS^BY2,3,100^BQN,2,10^FDQA,x^FS\n^FT812,406^FS^XZ";
  // With a 5 mm offset the content height shrinks, so the scale drops below 1 and the home is
  // 42,0. ^PW400^LL192 enlarges by 799/400, which is under 384/192 = 2, so ^FO10 becomes 20 and
  // ^LH0,0 is written.
  runCases({
      {"812x406 shrinks and centres", [](LabelConfig&) {}, k812,
       "^XA^MTD^MNY^PW799^LL384^LH25,5^FO95,47^A0N,28,26^FDx^FS^GB378,3,3^FS^BY2,3,95^BQN,2,9^FDQA,x^FS\n"
       "^FT768,384^FS^XZ"},
      {"1 dot off keeps the scale", [](LabelConfig&) {}, "^XA^PW800^LL383^LH4,4^FO100,50^FDx^FS^XZ",
       "^XA^MTD^MNY^PW799^LL384^LH4,4^FO100,50^FDx^FS^XZ"},
      {"full height keeps the scale", [](LabelConfig&) {}, "^XA^PW799^LL400^FO100,50^FDx^FS^XZ",
       "^XA^MTD^MNY^PW799^LL384^FO100,50^FDx^FS^XZ"},
      {"a downward offset shrinks into the content height", [](LabelConfig& c) { c.OffsetYMM = 5; },
       "^XA^PW799^LL384^FO100,50^FDx^FS^XZ", "^XA^MTD^MNY^LT40^PW799^LL384^LH42,0^FO90,45^FDx^FS^XZ"},
      {"no length: no scaling, label size written", [](LabelConfig&) {}, "^XA^PW400^FO100,50^FDx^FS^XZ",
       "^XA^MTD^MNY^PW799^LL384^FO100,50^FDx^FS^XZ"},
      {"a scale of exactly 1 writes no home", [](LabelConfig&) {}, "^XA^PW799^LL200^LH3,3^FO1,1^FDx^FS^XZ",
       "^XA^MTD^MNY^PW799^LL384^LH3,3^FO1,1^FDx^FS^XZ"},
      {"enlarges a smaller design", [](LabelConfig&) {}, "^XA^PW400^LL192^FO10,10^A0N,20,20^FDx^FS^XZ",
       "^XA^MTD^MNY^PW799^LL384^LH0,0^FO20,20^A0N,40,40^FDx^FS^XZ"},
      {"keep the model size", [](LabelConfig& c) { c.KeepModelSize = true; }, k812,
       "^XA^MTD^MNY^PW812^LL406^LH10,5^FO100,50^A0N,30,28^FDx^FS^GB400,3,3^FS^BY2,3,100^BQN,2,10^FDQA,x^FS\n"
       "^FT812,406^FS^XZ"},
      {"unparsable width counts as absent", [](LabelConfig&) {}, "^XA^PW99999999999999999999^LL406^FDx^FS^XZ",
       "^XA^MTD^MNY^PW799^LL384^FDx^FS^XZ"},
  });
}

TEST(ApplyZPLMedia, NoStoredSettingsStillForceTheDefaultMedia) {
  // Kept on purpose: with no label settings the badge keeps its own size, but the default media
  // commands (gap, direct thermal) replace the payload's.
  LabelConfig c = DefaultLabelConfig();
  c.KeepModelSize = true;
  EXPECT_EQ(ApplyZPLMedia("^XA^MTT^MNM^PW812^LL406^FDx^FS^XZ", c), "^XA^MTD^MNY^PW812^LL406^FDx^FS^XZ");
}

// scaleArg at min 1: non-numbers, empty text and zero come back as written, and "+-5" is not a
// number. A 25-digit value overflows parsing and is kept, and INT64_MAX times 4 saturates.
TEST(ScaleZPL, ArgumentsAndCommands) {
  struct ArgCase {
    const char* a;
    double s;
    const char* out;
  } args[] = {{" 0", 0.5, " 0"},  {"2", 0.2, "1"},     {"-10", 0.5, "-5"}, {"abc", 2, "abc"},
              {"", 2, ""},        {" 7 ", 2, "14"},    {"+5", 2, "10"},    {"+-5", 2, "+-5"},
              {"1234567890123456789012345", 2, "1234567890123456789012345"},
              {"9223372036854775807", 4, "9223372036854775807"},  // saturates
              {"-1", 0.2, "0"}};  // a negative value keeps its scaled value
  for (const auto& c : args) EXPECT_EQ(scaleArg(c.a, c.s, 1), c.out) << c.a << " x " << c.s;

  // Through scaleZPL, ^FD data keeps its commas and ^PW/^LL/^LH are not scaled here. The ^BY width
  // clamps to 10, and at 0.1 ^GB3,3,1 rises to the minimum of 1.
  struct Case {
    const char* in;
    double s;
    const char* out;
  } cases[] = {
      {"lead^FO10,10\n^FS", 0.5, "lead^FO5,5\n^FS"},
      {"^A0N,30,30^A@N,30,30,E:X.TTF^A", 0.5, "^A0N,15,15^A@N,15,15,E:X.TTF^A"},
      {"^FD1,2,3^FS^XA^XZ^PW800^LL1200^LH10,10", 0.5, "^FD1,2,3^FS^XA^XZ^PW800^LL1200^LH10,10"},
      {"^BY20,3,50^BY3", 1.5, "^BY10,3,75^BY5"},
      {"^BQN,2,10^BQN,2, 3 ^BQN,2,0^BQN", 3, "^BQN,2,10^BQN,2,9 ^BQN,2,0^BQN"},
      {"^FB700,2,0,L,0^GB3,3,1^CF0,30,20^B3N,N,100,Y,N", 0.1, "^FB70,2,0,L,0^GB1,1,1^CF0,3,2^B3N,N,10,Y,N"},
      {"^X^^", 2, "^X^^"},
  };
  for (const auto& c : cases) EXPECT_EQ(scaleZPL(c.in, c.s), c.out) << c.in;
}

// Huge, infinite, NaN and out-of-range settings must not crash or throw; the only checks are that
// ^XA and ^XZ survive and that an empty payload stays empty.
TEST(ApplyZPLMedia, ExtremeSettingsNeverMisbehave) {
  const double kHuge = 1e300, kNaN = std::nan(""), kInf = std::numeric_limits<double>::infinity();
  const std::function<void(LabelConfig&)> edits[] = {
      [&](LabelConfig& c) { c.WidthMM = kHuge; c.HeightMM = kHuge; },
      [&](LabelConfig& c) { c.WidthMM = -kHuge; c.HeightMM = -5; },
      [&](LabelConfig& c) { c.WidthMM = kNaN; c.HeightMM = kInf; },
      [&](LabelConfig& c) { c.DPI = 0; c.OffsetXMM = kHuge; c.OffsetYMM = -kHuge; c.Rotate180 = true; },
      [&](LabelConfig& c) { c.DPI = INT_MAX; c.OffsetXMM = -kInf; c.OffsetYMM = kNaN; },
      [&](LabelConfig& c) { c.DPI = INT_MIN; c.Darkness = INT_MAX; c.WidthMM = 1e-300; },
      [&](LabelConfig& c) { c.HeightMM = 0.001; c.OffsetYMM = kHuge; },
  };
  // These payloads have numbers past the int range and a 1-dot size, so scaling and home
  // arithmetic meet extreme ratios.
  const char* payloads[] = {"^XA^PW1^LL1^LH-5,99999999999^FO999999999999,1^A0N,2147483647,9^BY99^FDx^FS^XZ",
                            "^XA^PW2147483647^LL2147483647^FO1,1^GB1,1,1^FS^XZ", kSimple, ""};
  for (const auto& edit : edits) {
    for (const char* p : payloads) {
      LabelConfig c = DefaultLabelConfig();
      edit(c);
      std::string out = ApplyZPLMedia(p, c);
      // An empty payload has no ^XA, so nothing can be inserted.
      if (*p != '\0') {
        EXPECT_NE(out.find("^XA"), std::string::npos) << p;
        EXPECT_NE(out.find("^XZ"), std::string::npos) << p;
      } else {
        EXPECT_EQ(out, "");
      }
    }
  }
}

}  // namespace
}  // namespace label
