// Every composer over the label sizes, resolutions and offsets the settings allow, with hostile
// participant texts and extreme font sizes: nothing crashes (the sanitizer build runs this too),
// every position lies on the label, and no text adds a command.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "label/epl_badge.h"
#include "label/label_presets.h"
#include "label/preview_svg.h"
#include "label/test_labels.h"
#include "label/zpl_sticker.h"

namespace label {
namespace {

// The text sets are the sample, one with printer-command characters, quotes, backslashes, line
// breaks and control bytes in its fields, one of multi-byte characters with some empty fields, one
// of 500-character fields, and an all-empty set.
std::vector<BadgeFields> texts() {
  BadgeFields hostile{"^XA~JA\"\\\n^FS\r~SD30", "\x01^FO0,0^GB800,800,800^FS", "P1\nN\n", "\"\n\\",
                      "QL-^XA~JA\"\\", "Sa\xF0\x9F\x98\x80o\tPaulo", "A-12\\\""};
  BadgeFields emoji{"\xF0\x9F\x98\x80\xF0\x9F\x8E\x89", "\xF0\x9F\x98\x80", "", "\xE2\x9C\xA8", "", "", ""};
  std::string longText(500, 'W');
  BadgeFields longOnes{longText, longText, longText, longText, std::string(500, 'q'), longText, longText};
  return {SampleBadgeFields(), hostile, emoji, longOnes, BadgeFields{}};
}

// The coordinates are kept as long long so that any value strtoll returns, negative or huge,
// compares without overflow.
struct Point {
  long long x, y;
};

// The ^FO positions of a ZPL payload.
std::vector<Point> zplPositions(const std::string& z) {
  std::vector<Point> out;
  // For each "^FO", x is read right after the three letters, and y is read after skipping the one
  // separator character, so "^FO50,80" gives (50, 80).
  for (size_t p = z.find("^FO"); p != std::string::npos; p = z.find("^FO", p + 1)) {
    char* end = nullptr;
    long long x = std::strtoll(z.c_str() + p + 3, &end, 10);
    long long y = std::strtoll(end + 1, nullptr, 10);
    out.push_back({x, y});
  }
  return out;
}

// Only the commands the composers write, and "~" only for darkness.
void expectOwnZPLCommands(const std::string& z, const std::string& what) {
  // Every caret and tilde in the payload is checked, including those inside ^FD field data. A
  // caret from participant text that reached the payload would therefore fail here unless it
  // happened to form an allowed name.
  static const std::vector<std::string> allowed{"XA", "XZ", "CI", "PW", "LL", "LH", "FO", "A0", "FB", "FD", "FS", "GB",
                                                "FR", "BQ", "MT", "MN", "LS", "LT", "PO"};
  for (size_t i = 0; i < z.size(); ++i) {
    if (z[i] == '~') {
      EXPECT_EQ(z.substr(i, 3), "~SD") << what;
    } else if (z[i] == '^') {
      std::string name = z.substr(i + 1, 2);
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << what << ": ^" << name;
    }
  }
  size_t xa = 0;
  // Exactly one ^XA is allowed, because a second one would begin another label format.
  for (size_t p = z.find("^XA"); p != std::string::npos; p = z.find("^XA", p + 1)) ++xa;
  EXPECT_EQ(xa, 1u) << what;
}

// EPL: every line one of the composer's commands, positions on the label, quotes balanced.
void expectEPL(const std::string& job, long long w, long long h, const std::string& what) {
  // ASSERT failures in a void helper leave only this helper; the test case goes on to its next
  // check.
  ASSERT_TRUE(job.ends_with("P1\n")) << what;
  // The header ends with "\nZT\n" or "\nZB\n", so skipping four characters from "\nZ" lands on the
  // first command.
  size_t start = job.find("\nZ") + 4;  // after the direction line of the header
  for (size_t p = start; p < job.size();) {
    size_t lf = job.find('\n', p);
    std::string line = job.substr(p, lf - p);
    p = lf + 1;
    // P1 must be the very last line, so nothing can follow the print command.
    if (line == "P1") {
      EXPECT_EQ(p, job.size()) << what;
      continue;
    }
    char kind = line.empty() ? ' ' : line[0];
    // Only text (A), QR (b), X and LO lines are accepted after the header.
    ASSERT_TRUE(kind == 'A' || kind == 'b' || kind == 'X' || line.starts_with("LO")) << what << ": " << line;
    // LO has a two-letter name, while the other kinds have one letter before x.
    const char* s = line.c_str() + (kind == 'L' ? 2 : 1);
    char* end = nullptr;
    long long x = std::strtoll(s, &end, 10);
    long long y = std::strtoll(end + 1, nullptr, 10);
    EXPECT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << what << ": " << line;
    if (kind == 'A' || kind == 'b') {
      size_t open = line.find('"');
      ASSERT_NE(open, std::string::npos) << line;
      ASSERT_TRUE(line.ends_with("\"") && line.size() > open + 1) << line;
      // Each escaped character is skipped in pairs, so any quote left over would close the text
      // early.
      for (size_t i = open + 1; i + 1 < line.size(); ++i) {
        if (line[i] == '\\') ++i;
        else EXPECT_NE(line[i], '"') << what << ": " << line;
      }
    }
  }
}

TEST(ComposersRobustness, EverySizeResolutionAndOffset) {
  std::vector<LabelPreset> sizes = LabelPresets();
  // Two extra sizes, 15 x 10 mm and 120 x 300 mm, are added to the presets.
  sizes.push_back({"mínimo", 15, 10});
  sizes.push_back({"máximo", 120, 300});
  const int dpis[] = {203, 300, 600};
  const std::pair<double, double> offsets[] = {{0, 0}, {-20, -20}, {20, 20}, {5, -3}};
  // The scales are the defaults, all 300, all 50, and a mix that includes a negative value, zero
  // and 1000.
  const FontScales scales[] = {FontScales{}, FontScales{300, 300, 300, 300, 300}, FontScales{50, 50, 50, 50, 50},
                               FontScales{-7, 201, 49, 1000, 0}};
  const char* media[] = {"gap", "continuous", "mark"};
  const std::vector<BadgeFields> fields = texts();
  printer::USBPrinterInfo eplPrinter;
  eplPrinter.Identified = true;
  eplPrinter.Commands = {"EPL"};
  eplPrinter.Model = "X^XA~JA\"\n\\";
  printer::USBPrinterInfo zplPrinter = eplPrinter;
  zplPrinter.Commands = {"ZPL"};
  const LocalTime now{2026, 12, 16, 1, 2, 3};
  // The case counter n picks the secondary settings with different moduli, so the combinations
  // vary without a full product. For example, n = 35 gives scales[3], "mark" media and label mode,
  // rotated, with the city, seat and QR field list.
  int n = 0;
  for (const auto& size : sizes) {
    for (int dpi : dpis) {
      for (auto [ox, oy] : offsets) {
        for (const auto& f : fields) {
          ++n;
          LabelConfig c = DefaultLabelConfig();
          c.WidthMM = size.WidthMM;
          c.HeightMM = size.HeightMM;
          c.DPI = dpi;
          c.OffsetXMM = ox;
          c.OffsetYMM = oy;
          c.Fonts = scales[n % 4];
          c.MediaType = media[n % 3];
          c.Mode = n % 2 ? "label" : "badge";
          c.Rotate180 = n % 5 == 0;
          if (n % 7 == 0) c.Fields = std::vector<std::string>{"city", "seat", "qr"};
          const std::string what = c.String() + " offsets " + std::to_string(ox) + "/" + std::to_string(oy) + " text " + f.Name.substr(0, 8);
          // The label size is in dots at the case's dpi, and it bounds every ZPL position checked
          // below.
          auto [W, H] = c.Dots();

          std::string sticker = BuildZPLSticker(c, f);
          expectOwnZPLCommands(sticker, "sticker " + what);
          for (auto pos : zplPositions(sticker)) {
            EXPECT_TRUE(pos.x >= 0 && pos.x < W && pos.y >= 0 && pos.y < H) << "sticker " << what << ": " << pos.x << "," << pos.y;
          }
          // The test and ruler labels are built both for a ZPL printer and with no printer info,
          // and both are checked as ZPL.
          for (const printer::USBPrinterInfo* info : {static_cast<const printer::USBPrinterInfo*>(&zplPrinter), static_cast<const printer::USBPrinterInfo*>(nullptr)}) {
            for (const auto& z : {BuildTestLabel(info, &c, now).payload, BuildRulerLabel(info, &c, now).payload}) {
              expectOwnZPLCommands(z, "test " + what);
              for (auto pos : zplPositions(z)) {
                EXPECT_TRUE(pos.x >= 0 && pos.x < W && pos.y >= 0 && pos.y < H) << "test " << what << ": " << pos.x << "," << pos.y;
              }
            }
          }
          std::string epl = BuildEPLBadge(c, f);
          // EPL positions are bounded by the width clipped to the print head, as eplHeader does.
          // At 300 dpi that is 1229 dots, even for a wider label.
          long long w = std::min<long long>(W, dpi * 832 / 203);
          expectEPL(epl, w, H, "badge " + what);
          expectEPL(BuildTestLabel(&eplPrinter, &c, now).payload, w, H, "test " + what);
          expectEPL(BuildRulerLabel(&eplPrinter, &c, now).payload, w, H, "ruler " + what);
          if (n % 4 != 0) continue;  // the previews' QR encoding is the slow part: a quarter of the cases
          for (const auto& [payload, lang] : {std::pair{sticker, "ZPL"}, std::pair{epl, "EPL"}}) {
            // A complete preview must close its group and its svg element.
            EXPECT_TRUE(PreviewSVG(payload, lang, 0, 0).ends_with("</g></svg>"));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace label
