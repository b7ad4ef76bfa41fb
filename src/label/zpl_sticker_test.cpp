/*
 * Tests that pin BuildZPLSticker on the default 799 x 384-dot label. Each expected number can be
 * traced through the layout formulas: margin 26, QR module 7, text width 574. The cases cover what
 * drops out when the QR text, category or configured fields are missing, the two-line name, the Y
 * offset counted once, hostile texts, the language switch and the fixed sample texts.
 */
#include "label/zpl_sticker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "label/label_config.h"

namespace label {
namespace {

// This is the default configuration in label mode, and every sticker test here starts from it.
LabelConfig sticker() {
  LabelConfig c = DefaultLabelConfig();
  c.Mode = "label";
  return c;
}

// The search restarts one byte past each hit, so overlapping occurrences count too.
size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(ZPLSticker, SampleOnTheDefaultLabel) {
  // The media step moves ^PW and ^LL onto the first line, which leaves the blank lines. There is
  // no place line because the default field set leaves out the city and seat.
  const std::string want =
      "^XA^MTD^MNY^PW799^LL384\n^CI28\n\n\n^LH0,0\n"
      "^FO26,26^A0N,80,80^FB574,1,0,L,0^FDBeatriz Amaral^FS\n"
      "^FO26,116^A0N,38,38^FB574,1,0,L,0^FDEmpresa Exemplo^FS\n"
      "^FO26,160^A0N,30,30^FB574,1,0,L,0^FDDiretora^FS\n"
      "^FO26,312^GB574,46,46^FS\n"
      "^FO26,318^FR^A0N,34,34^FB574,1,0,C,0^FDPALESTRANTE^FS\n"
      "^FO626,118^BQN,2,7^FDQA,QL-AMOSTRA^FS\n"
      "^XZ";
  EXPECT_EQ(BuildZPLSticker(sticker(), SampleBadgeFields()), want);
}

TEST(ZPLSticker, WhatIsLeftOut) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> fields;
    bool noQR, noCategory;
    std::vector<std::string> present, absent;
  };
  // nullopt keeps the default field set. An empty list still prints the name, and with no QR code
  // the width becomes 799 - 52 = 747.
  const Case cases[] = {
      {"no QR text: the text takes the width", std::nullopt, true, false, {"^FB747,1,0,L,0^FDBeatriz Amaral"}, {"^BQ"}},
      {"no category: no band", std::nullopt, false, true, {"^BQN,2,7"}, {"^GB", "^FR"}},
      {"only qr", std::vector<std::string>{"qr"}, false, false, {"Beatriz Amaral", "^BQN,2,7"}, {"Empresa", "Diretora", "^GB", "PALESTRANTE"}},
      {"none", std::vector<std::string>{}, false, false, {"Beatriz Amaral"}, {"^BQ", "Empresa", "^GB"}},
      {"city and seat", std::vector<std::string>{"city", "seat"}, false, false, {"^FDSão Paulo · Assento A-12^FS"}, {"^BQ"}},
  };
  for (const auto& c : cases) {
    LabelConfig cfg = sticker();
    cfg.Fields = c.fields;
    BadgeFields f = SampleBadgeFields();
    if (c.noQR) f.QR.clear();
    if (c.noCategory) f.Category.clear();
    std::string z = BuildZPLSticker(cfg, f);
    for (const auto& p : c.present) EXPECT_NE(z.find(p), std::string::npos) << c.what << ": " << p << "\n" << z;
    for (const auto& a : c.absent) EXPECT_EQ(z.find(a), std::string::npos) << c.what << ": " << a << "\n" << z;
  }
}

TEST(ZPLSticker, LongNameOnTwoLines) {
  BadgeFields f = SampleBadgeFields();
  // The name has spaces and fits one line only at 33, which is below 80 x 6 / 10 = 48, so the
  // two-line branch is tried.
  f.Name = "Maximiliano Albuquerque Figueiredo";
  std::string z = BuildZPLSticker(sticker(), f);
  // One line fits at 33 dots; two lines (1.8 x the width) at 60.
  EXPECT_NE(z.find("^FO26,26^A0N,60,60^FB574,2,0,L,0^FDMaximiliano Albuquerque Figueiredo^FS"), std::string::npos) << z;
  EXPECT_NE(z.find("^FO26,160^A0N,38,38"), std::string::npos) << z;  // 26 + 2 x (60 + 4) + 6
}

TEST(ZPLSticker, YOffsetIsNotCountedTwice) {
  LabelConfig cfg = sticker();
  // With a 21-module code, 0.42 x 344 / 21 = 6.88 gives module 6, size 126 and width 799 - 78 -
  // 126 = 595. The page is still declared as 384 dots, with a single ^LH0,0 and ^LT40.
  cfg.OffsetYMM = 5;  // 40 dots: the layout already works in 344 dots
  std::string z = BuildZPLSticker(cfg, SampleBadgeFields());
  EXPECT_NE(z.find("^BQN,2,6^"), std::string::npos) << z;  // 21 modules, trunc(0.42 x 344 / 21) = 6
  EXPECT_EQ(count(z, "^LH"), 1u) << z;
  EXPECT_NE(z.find("^LH0,0"), std::string::npos) << z;
  EXPECT_NE(z.find("^PW799^LL384"), std::string::npos) << z;
  EXPECT_NE(z.find("^LT40"), std::string::npos) << z;
  EXPECT_NE(z.find("^A0N,80,80^FB595,1,0,L,0^FDBeatriz Amaral"), std::string::npos) << z;
}

TEST(ZPLSticker, HostileTextsPrintAsText) {
  BadgeFields f = SampleBadgeFields();
  // zplText trims first, then turns "^", "~", tab, CR and LF into spaces and "\" into "/". So the
  // trailing "~" of "Q^FS~" stays as a space.
  f.Name = "A^XA~JA\\x\tB";
  f.Company = "^FS^XZ~JA\n^XA";
  f.QR = "Q^FS~";
  std::string z = BuildZPLSticker(sticker(), f);
  EXPECT_NE(z.find("^FDA XA JA/x B^FS"), std::string::npos) << z;
  EXPECT_NE(z.find("^FD FS XZ JA  XA^FS"), std::string::npos) << z;
  EXPECT_NE(z.find("^FDQA,Q FS ^FS"), std::string::npos) << z;
  // One ^XA, one ^XZ and no "~" at all show that no text opened a format or a tilde command.
  EXPECT_EQ(count(z, "^XA"), 1u);
  EXPECT_EQ(count(z, "^XZ"), 1u);
  EXPECT_EQ(count(z, "~"), 0u);
}

TEST(BadgeSticker, LanguageChoosesTheComposer) {
  struct Case {
    const char* language;
    bool epl;
  };
  // Only the exact "EPL" builds EPL, whose output ends in "P1\n"; the others start with ^XA.
  const Case cases[] = {{"EPL", true}, {"epl", false}, {"ZPL", false}, {"", false}};
  for (const auto& c : cases) {
    std::string out = BuildBadgeSticker(sticker(), c.language, SampleBadgeFields());
    EXPECT_EQ(out.ends_with("P1\n"), c.epl) << c.language;
    EXPECT_EQ(out.starts_with("^XA"), !c.epl) << c.language;
    if (c.epl) { EXPECT_EQ(out.find("Sao Paulo"), std::string::npos); }  // the sticker's default fields hold
  }
}

TEST(SampleBadgeFields, FixedTexts) {
  BadgeFields f = SampleBadgeFields();
  EXPECT_EQ(f.Name, "Beatriz Amaral");
  EXPECT_EQ(f.Company, "Empresa Exemplo");
  EXPECT_EQ(f.JobTitle, "Diretora");
  EXPECT_EQ(f.Category, "Palestrante");
  EXPECT_EQ(f.QR, "QL-AMOSTRA");
  // Place() joins the city and seat with " · Assento ".
  EXPECT_EQ(f.Place(), "São Paulo · Assento A-12");
}

}  // namespace
}  // namespace label
