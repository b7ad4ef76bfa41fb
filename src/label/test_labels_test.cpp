/*
 * Checks the label composers by searching their payloads for exact command texts, derived by hand
 * from the sizing rules, on a 50 x 30 mm label and on the 100 x 50 mm default. Printer-info cases
 * cover the language choice and the model line. Hostile model texts must add no ZPL command and no
 * EPL line. The small text helpers are checked against worked inputs.
 */
#include "label/test_labels.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "label/label_config.h"
#include "label/label_testing.h"
#include "label/label_units.h"

namespace label {
namespace {

const LocalTime kNow{2025, 3, 5, 9, 7, 2};

// An identified printer whose command list holds only EPL; it is the one case expected to get EPL
// payloads.
printer::USBPrinterInfo eplOnly() {
  printer::USBPrinterInfo info;
  info.Identified = true;
  info.Commands = {"EPL"};
  info.Model = "LP 2844";
  return info;
}

// The command names of a ZPL payload, in order ("^FO", "~SD"...).
std::vector<std::string> commands(const std::string& z) {
  std::vector<std::string> out;
  for (size_t i = 0; i < z.size(); ++i) {
    if (z[i] == '^' || z[i] == '~') out.push_back(z.substr(i, 3));
  }
  return out;
}

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

TEST(TestLabel, ZPLOnASmallLabel) {
  LabelConfig c = sized(50, 30);
  std::string z = BuildZPLTestLabel(c, "ZD220", kNow);
  // 400 x 224 dots: margin 14, QR magnification 3 (75 dots), text column 400 - 42 - 75 - 8.
  EXPECT_TRUE(z.starts_with("^XA^MTD^MNY^PW400^LL224\n")) << z;
  EXPECT_TRUE(has(z, "^FO2,2^GB396,220,4^FS\n")) << z;
  // The title sits at (m, m + 6); font 35 is fitFont on 275 dots under the 224/6 = 37 cap.
  EXPECT_TRUE(has(z, "^FO14,20^A0N,35,35^FDTESTE QUILLORA^FS\n")) << z;
  EXPECT_TRUE(has(z, "^FO305,74^BQN,2,3^FDQA,QL-TESTE-USB^FS\n")) << z;
  for (const char* line : {"^FDModelo: ZD220^FS", "^FDDireto no crachá^FS", "^FDEtiqueta 50x30 mm^FS",
                           "^FD203 dpi - com espaco (gap)^FS", "^FD05/03/2025 09:07:02^FS"}) {
    EXPECT_TRUE(has(z, line)) << line << "\n" << z;
  }
  EXPECT_TRUE(z.ends_with("^XZ"));
}

TEST(TestLabel, LanguageFromThePrinter) {
  struct Case {
    const char* what;
    const printer::USBPrinterInfo* info;
    const char* language;
  };
  printer::USBPrinterInfo epl = eplOnly(), zpl = eplOnly(), unknown = eplOnly();
  zpl.Commands = {"ZPL", "EPL"};
  unknown.Identified = false;
  // Only the EPL-only printer switches language; a printer listing both stays on ZPL, as does one
  // that is not identified.
  const Case cases[] = {
      {"no printer", nullptr, "ZPL"},
      {"EPL only", &epl, "EPL"},
      {"ZPL and EPL", &zpl, "ZPL"},
      {"not identified", &unknown, "ZPL"},
  };
  for (const auto& c : cases) {
    TestPayload t = BuildTestLabel(c.info, nullptr, kNow);
    TestPayload r = BuildRulerLabel(c.info, nullptr, kNow);
    EXPECT_EQ(t.language, c.language) << c.what;
    EXPECT_EQ(r.language, c.language) << c.what;
    bool isEPL = std::string_view(c.language) == "EPL";
    EXPECT_EQ(t.payload.ends_with("P1\n"), isEPL) << c.what;
    EXPECT_EQ(r.payload.ends_with("P1\n"), isEPL) << c.what;
    EXPECT_EQ(has(t.payload, "Modelo:"), c.info != nullptr) << c.what;  // the ZPL label leaves out an empty model
  }
  TestPayload none = BuildTestLabel(nullptr, nullptr, kNow);
  EXPECT_TRUE(has(none.payload, "^PW799^LL384")) << none.payload;  // the default 100 x 50 mm label
  LabelConfig small = sized(50, 30);
  EXPECT_TRUE(has(BuildTestLabel(nullptr, &small, kNow).payload, "^PW400^LL224"));
}

TEST(TestLabel, EPLVariant) {
  printer::USBPrinterInfo info = eplOnly();
  std::string e = BuildTestLabel(&info, nullptr, kNow).payload;
  // The whole EPL payload, header included: lines at 52, 80, 108 and 136 (28-dot steps) and the QR
  // at (799 - 150, 384/2 - 60).
  const std::string want =
      "\nOD\nN\nq799\nQ384,16\nR16,0\nZT\n"
      "X2,2,3,796,381\n"
      "A14,14,0,4,1,1,N,\"TESTE QUILLORA\"\n"
      "A14,52,0,2,1,1,N,\"Direto no cracha\"\n"
      "A14,80,0,2,1,1,N,\"Etiqueta 100x50 mm\"\n"
      "A14,108,0,2,1,1,N,\"Modelo: LP 2844\"\n"
      "A14,136,0,2,1,1,N,\"05/03/2025 09:07:02\"\n"
      "b649,132,Q,m2,s4,eM,iA,\"QL-TESTE-USB\"\n"
      "P1\n";
  EXPECT_EQ(e, want);
  // 420 dots or narrower: no code; short labels: font 3 and the tighter step.
  std::string narrow = BuildEPLTestLabel(sized(52, 30), "", kNow);
  EXPECT_FALSE(has(narrow, "\nb")) << narrow;
  EXPECT_TRUE(has(narrow, "A14,14,0,3,1,1,N,\"TESTE QUILLORA\"\nA14,44,0,2,1,1,N,")) << narrow;
  EXPECT_TRUE(has(narrow, "\"Modelo:\"")) << narrow;  // printed even without a model
}

TEST(RulerLabel, TicksAndNumbers) {
  LabelConfig c = DefaultLabelConfig();
  // The offsets must print signed with one decimal, as "+2.5 / -1.0".
  c.OffsetXMM = 2.5;
  c.OffsetYMM = -1;
  std::string z = BuildZPLRulerLabel(c, "", kNow);
  std::vector<int> top, left;
  // Top ticks run up to 95 mm; the 100 mm tick would reach the right frame, so it is absent.
  for (int mm = 5; mm <= 95; mm += 5) {
    int x = MMToDots(mm, 203);
    int tick = mm % 10 == 0 ? 16 : 8;
    EXPECT_TRUE(has(z, "^FO" + std::to_string(x) + ",2^GB2," + std::to_string(tick) + ",2^FS\n")) << mm;
    if (mm % 10 == 0) {
      // Numbers sit 3 dots right of the tick, at the 16-dot tick length, in size 24 - 4.
      EXPECT_TRUE(has(z, "^FO" + std::to_string(x + 3) + ",16^A0N,20,20^FD" + std::to_string(mm / 10) + "^FS\n")) << mm;
    }
  }
  EXPECT_FALSE(has(z, "^FO" + std::to_string(MMToDots(100, 203)) + ",2^GB"));
  for (int mm = 5; mm <= 45; mm += 5) {
    int y = MMToDots(mm, 203);
    EXPECT_TRUE(has(z, "^FO2," + std::to_string(y) + "^GB" + std::to_string(mm % 10 == 0 ? 16 : 8) + ",2,2^FS\n")) << mm;
    // Left numbers are raised by half of font 24, which is 12 dots.
    if (mm % 10 == 0) { EXPECT_TRUE(has(z, "^FO20," + std::to_string(y - 12) + "^A0N,20,20^FD" + std::to_string(mm / 10))) << mm; }
  }
  // The 50 mm tick, at 400 dots, falls past the left edge's end at 380.
  EXPECT_FALSE(has(z, "^FO2,400^GB"));
  EXPECT_TRUE(has(z, "^FD1^FS")) << z;
  EXPECT_FALSE(has(z, "^FD10^FS"));
  EXPECT_EQ(MMToDots(5, 203), 40);
  for (const char* line : {"^FDTESTE DE MEDIDAS^FS", "^FDDireto no crachá^FS", "^FD100x50 mm - 203 dpi^FS",
                           "^FDAjuste: +2.5 / -1.0 mm^FS", "^FDNumeros = centimetros^FS"}) {
    EXPECT_TRUE(has(z, line)) << line;
  }
  // An empty model adds no line, and the ruler prints no time.
  EXPECT_FALSE(has(z, "Modelo"));
  EXPECT_FALSE(has(z, "2025"));
  EXPECT_TRUE(has(BuildZPLRulerLabel(c, "ZD420", kNow), "^FDModelo: ZD420^FS"));

  std::string e = BuildEPLRulerLabel(DefaultLabelConfig(), "ZD420", kNow);
  EXPECT_TRUE(has(e, "X1,1,3,797,382\nLO40,2,2,8\nLO80,2,2,16\n")) << e;
  EXPECT_TRUE(has(e, "LO2,360,8,2\nA30,30,0,2,1,1,N,\"TESTE DE MEDIDAS\"\n")) << e;
  EXPECT_TRUE(has(e, "A30,96,0,2,1,1,N,\"Numeros = centimetros\"\nP1\n")) << e;
  EXPECT_FALSE(has(e, "ZD420"));
}

TEST(TestLabel, DeviceModelAddsNoCommand) {
  const LabelConfig c = DefaultLabelConfig();
  for (auto build : {BuildZPLTestLabel, BuildZPLRulerLabel}) {
    std::string plain = build(c, "X", kNow);
    // Command and escape bytes in the model become spaces and "/", so the command list matches
    // that of the plain payload.
    std::string hostile = build(c, "X^XA~JA\\", kNow);
    EXPECT_EQ(commands(hostile), commands(plain)) << hostile;
    EXPECT_TRUE(has(hostile, "^FDModelo: X XA JA/^FS")) << hostile;
  }
  for (auto build : {BuildEPLTestLabel, BuildEPLRulerLabel}) {
    // A quote and a newline in the model must not let "P9" start its own EPL line.
    std::string e = build(c, "X\"\nP9\\", kNow);
    EXPECT_FALSE(has(e, "\nP9"));
  }
  // The quote and the backslash come out escaped, and the newline as a space.
  EXPECT_TRUE(has(BuildEPLTestLabel(c, "X\"\nP9\\", kNow), "\"Modelo: X\\\" P9\\\\\""));
}

TEST(TestLabel, Texts) {
  LabelConfig c = DefaultLabelConfig();
  EXPECT_EQ(modeName(c), "Direto no crachá");
  c.Mode = "label";
  EXPECT_EQ(modeName(c), "Etiqueta para colar");
  EXPECT_EQ(mediaLabel("mark"), "marca preta");
  EXPECT_EQ(mediaLabel("continuous"), "continua");
  EXPECT_EQ(mediaLabel("gap"), "com espaco (gap)");
  EXPECT_EQ(mediaLabel(""), "com espaco (gap)");
  EXPECT_EQ(FormatLocalTime(LocalTime{2026, 12, 31, 23, 59, 0}), "31/12/2026 23:59:00");
  struct Fit {
    const char* s;
    int avail, max, want;
  };
  // The title is 14 bytes: 310 / 7.7 = 40, capped at 37; 100 / 7.7 = 12, raised to 14; an empty
  // text gets max.
  const Fit fits[] = {{"TESTE QUILLORA", 310, 37, 37}, {"TESTE QUILLORA", 100, 37, 14}, {"", 10, 30, 30},
                      {"abc", 1000, 10, 10}, {"abc", 10, 10, 14} /* below 14 gives 14, even over a smaller max */};
  for (const auto& f : fits) EXPECT_EQ(fitFont(f.s, f.avail, f.max), f.want) << f.s << " " << f.avail;
}

}  // namespace
}  // namespace label
