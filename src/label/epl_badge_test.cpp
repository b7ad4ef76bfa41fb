/*
 * Tests the EPL2 badge composer and its text helpers, mostly against exact expected strings. They
 * cover the header for each label setting, whole jobs for the sample on the default and on a tiny
 * label, the QR line across widths and text lengths, and name splitting. They also cover ASCII
 * folding and escaping, font choice, sticker-mode field filtering and hostile texts. Single
 * commands are picked out of a job by the letter that follows a line feed. The expected numbers
 * follow the default label: 799 dots wide with a 16-dot margin.
 */
#include "label/epl_badge.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "label/epl_text.h"
#include "label/label_config.h"
#include "label/label_testing.h"
#include "label/zpl_sticker.h"
#include "printer/language_guard.h"

namespace label {
namespace {

// The "b" (QR code) line of a job, or "" without one.
std::string qrLine(const std::string& job) {
  // The header starts with a line feed and text lines start with A, so the first "\nb" is the QR
  // line.
  size_t b = job.find("\nb");
  if (b == std::string::npos) return {};
  return job.substr(b + 1, job.find('\n', b + 1) - b - 1);
}

TEST(EPLHeader, CarriesTheLabelSettings) {
  struct Case {
    const char* what;
    LabelConfig cfg;
    const char* head;
  };
  // Each named config differs from the default in a single setting.
  LabelConfig wide = sized(120, 50), left = DefaultLabelConfig(), cont = DefaultLabelConfig(), mark = DefaultLabelConfig(),
              rot = DefaultLabelConfig(), dark = DefaultLabelConfig(), down = DefaultLabelConfig(), up = DefaultLabelConfig();
  left.OffsetXMM = -5;
  cont.MediaType = "continuous";
  mark.MediaType = "mark";
  rot.Rotate180 = true;
  dark.PrintMethod = "transfer";
  dark.Darkness = 30;
  down.OffsetYMM = 5;
  up.OffsetYMM = -5;
  // Worked values: 100 mm at 203 dpi is 799 dots, and R16 is half of the 33 spare head dots. The
  // left 5 mm gives -40 + 16, clamped to 0. At 120 mm the label is clipped to 832, so there are no
  // spare dots. At 15 mm there are 712 spare dots, giving R356. At 300 dpi the head has 1229 dots,
  // the label 1181, giving R24.
  const Case cases[] = {
      {"default", DefaultLabelConfig(), "\nOD\nN\nq799\nQ384,16\nR16,0\nZT\n"},
      {"wider than the head", wide, "\nOD\nN\nq832\nQ384,16\nR0,0\nZT\n"},
      {"offset left past the centring", left, "\nOD\nN\nq799\nQ384,16\nR0,0\nZT\n"},
      {"continuous", cont, "\nOD\nN\nq799\nQ400,0\nR16,0\nZT\n"},
      {"mark media keeps the gap form", mark, "\nOD\nN\nq799\nQ384,16\nR16,0\nZT\n"},
      {"rotated", rot, "\nOD\nN\nq799\nQ384,16\nR16,0\nZB\n"},
      {"ribbon, darkest", dark, "\nO\nD15\nN\nq799\nQ384,16\nR16,0\nZT\n"},
      {"300 dpi", sized(100, 50, 300), "\nOD\nN\nq1181\nQ567,16\nR24,0\nZT\n"},
      {"down 5 mm", down, "\nOD\nN\nq799\nQ384,16\nR16,40\nZT\n"},
      {"up 5 mm (EPL cannot)", up, "\nOD\nN\nq799\nQ384,16\nR16,0\nZT\n"},
      {"tiny", sized(15, 10), "\nOD\nN\nq120\nQ64,16\nR356,0\nZT\n"},
  };
  // Compares each header text; the width is clipped to the head, while the height is not.
  for (const auto& c : cases) EXPECT_EQ(eplHeader(c.cfg).head, c.head) << c.what;
  EXPECT_EQ(eplHeader(wide).w, 832);
  EXPECT_EQ(eplHeader(wide).H, 400);
}

TEST(EPLBadge, SampleOnTheDefaultLabel) {
  // The QR sits at 799 - 16 - 168 = 615. The name is split into two 4×4 lines, since that is
  // taller than one line beside the code.
  const std::string want =
      "\nOD\nN\nq799\nQ384,16\nR16,0\nZT\n"
      "b615,108,Q,m2,s8,eM,iA,\"QL-AMOSTRA\"\n"
      "A16,16,0,4,4,4,N,\"Beatriz\"\n"
      "A16,118,0,4,4,4,N,\"Amaral\"\n"
      "A16,222,0,4,1,1,N,\"Empresa Exemplo\"\n"
      "A16,252,0,3,1,1,N,\"Diretora\"\n"
      "A16,278,0,1,1,1,N,\"Sao Paulo Assento A-12\"\n"  // the "·" has no ASCII form
      "A16,320,0,4,2,2,R,\" PALESTRANTE \"\n"
      "P1\n";
  EXPECT_EQ(BuildEPLBadge(DefaultLabelConfig(), SampleBadgeFields()), want);
}

TEST(EPLBadge, TinyLabelShortensAndLeavesOut) {
  // A 120-dot label gets an 8-dot margin and no QR code (under 480 dots wide), and its texts are
  // cut with "...".
  const std::string want =
      "\nOD\nN\nq120\nQ64,16\nR356,0\nZT\n"
      "A8,8,0,1,1,1,N,\"Beatriz...\"\n"
      "A8,28,0,1,1,1,N,\"Empresa...\"\n"
      "P1\n";  // no room for the job title, the place or the band
  EXPECT_EQ(BuildEPLBadge(sized(15, 10), SampleBadgeFields()), want);
}

TEST(EPLBadge, QRKeptOrDroppedByWidthAndModuleSize) {
  const std::string walkUp = "QL-7F3A9C21-4B8E-4D2A-9F1B-0C6D5E4A3B21";  // 39 characters, 29 modules at M
  const std::string big(700, 'x');                                         // 101 modules at M
  struct Case {
    double widthMM;
    std::string qr;
    std::string line;
  };
  const Case cases[] = {
      {100, "QL-AMOSTRA", "b615,108,Q,m2,s8,eM,iA,\"QL-AMOSTRA\""},
      {100, walkUp, "b580,90,Q,m2,s7,eM,iA,\"" + walkUp + "\""},
      {100, big, ("b581,91,Q,m2,s2,eM,iA,\"" + big + "\"")},
      {60, "QL-AMOSTRA", "b338,129,Q,m2,s6,eM,iA,\"QL-AMOSTRA\""},
      {60, big, ""},                  // 202 dots would leave less than 240 for the text
      {59, "QL-AMOSTRA", ""},         // 471 dots: too narrow for a code
      {100, std::string(4000, 'x'), ""},  // too long for any symbol
      {100, "", ""},
  };
  // Only the b line is compared, so the text layout may change with the width without breaking
  // this test.
  for (const auto& c : cases) {
    BadgeFields f = SampleBadgeFields();
    f.QR = c.qr;
    EXPECT_EQ(qrLine(BuildEPLBadge(sized(c.widthMM, 50), f)), c.line) << c.widthMM << " " << c.qr.size();
  }
  // Without a code the text may use the whole width: the name takes a larger font.
  BadgeFields f = SampleBadgeFields();
  f.QR.clear();
  EXPECT_NE(BuildEPLBadge(DefaultLabelConfig(), f).find("A16,16,0,4,3,3,N,\"Beatriz Amaral\"\n"), std::string::npos);
}

TEST(EPLBadge, NameLines) {
  struct Case {
    const char* name;                // alone on the default label: no QR code, no band
    std::vector<std::string> lines;  // the name's text lines, in order
  };
  const std::string long80(80, 'W');
  // Each case prints the name alone, so the name gets the whole 767-dot width and the full height.
  const Case cases[] = {
      {"Ana", {"A16,16,0,4,4,4,N,\"Ana\""}},
      {"Beatriz Amaral", {"A16,16,0,4,3,3,N,\"Beatriz Amaral\""}},  // one line is big enough
      // Split at the space nearest the middle; the longer half decides the font.
      {"Maria de Lourdes Albuquerque", {"A16,16,0,3,3,3,N,\"Maria de Lourdes\"", "A16,82,0,3,3,3,N,\"Albuquerque\""}},
      {"\xF0\x9F\x98\x80\xF0\x9F\x8E\x89", {}},  // emoji only: no name line
  };
  for (const auto& c : cases) {
    BadgeFields f;
    f.Name = c.name;
    std::string job = BuildEPLBadge(DefaultLabelConfig(), f);
    std::vector<std::string> got;
    // Collects every text line in order.
    for (size_t p = job.find("\nA"); p != std::string::npos; p = job.find("\nA", p + 1)) {
      got.push_back(job.substr(p + 1, job.find('\n', p + 1) - p - 1));
    }
    EXPECT_EQ(got, c.lines) << c.name;
    EXPECT_TRUE(job.ends_with("\nP1\n")) << c.name;
  }
  BadgeFields f;
  // No font fits 80 characters in 767 dots. The fallback keeps 767 / 10 = 76 characters, that is
  // 73 plus "...".
  f.Name = long80;
  EXPECT_NE(BuildEPLBadge(DefaultLabelConfig(), f).find("A16,16,0,1,1,1,N,\"" + std::string(73, 'W') + "...\""),
            std::string::npos);
}

TEST(EPLText, FoldAndEscape) {
  struct Case {
    const char* in;
    const char* folded;
    const char* escaped;  // eplEscape of the folded text
  };
  // A null escaped value skips the escaping check for that case.
  const Case cases[] = {
      {"São Paulo", "Sao Paulo", "Sao Paulo"},
      {"ÁÉÍÓÚ àèìòù âêîôû ãõ äëïöü åÅ çÇ ñÑ ýÿÝ", "AEIOU aeiou aeiou ao aeiou aA cC nN yyY", nullptr},
      {"Æøß", "", ""},
      {"\u201Cx\u201D \u2018y\u2019", "\"x\" 'y'", "\\\"x\\\" 'y'"},
      {"a\u2013b\u2014c\u2026", "a-b-c...", nullptr},
      {"1º 2ª", "1o 2a", nullptr},
      {" \ta\u00A0\u2003b\n\r", "a b", nullptr},
      {"C:\\temp", "C:\\temp", "C:\\\\temp"},
      {"^XA~JA", "^XA~JA", "^XA~JA"},
      {"\x01x\x7F\xFFy", "xy", nullptr},
      {"\xF0\x9F\x98\x80 Ana", "Ana", nullptr},
  };
  for (const auto& c : cases) {
    std::string folded = asciiFold(c.in);
    EXPECT_EQ(folded, c.folded) << c.in;
    if (c.escaped != nullptr) { EXPECT_EQ(eplEscape(folded), c.escaped) << c.in; }
  }
  // Pins the fold table size; adding an entry means changing both the array type and this count.
  EXPECT_EQ(accentFold.size(), 62u);
  // Without folding, each non-ASCII character and the tab become one space apiece.
  EXPECT_EQ(eplEscape("é\tx"), "  x");
  // The font multiplier appears twice, "R" marks reversed text, and the quote is escaped.
  EXPECT_EQ(eplText(1, 2, eplFont{3, 2}, true, "a\"b"), "A1,2,0,3,2,2,R,\"a\\\"b\"\n");
}

TEST(EPLText, PickAndSplit) {
  EXPECT_EQ(pickEPLFont("Ana", 1000, 200).font, (eplFont{4, 4}));
  EXPECT_EQ(pickEPLFont("Ana", 1000, 50).font, (eplFont{4, 2}));  // 48 high, narrower than 2 x 3 and 1 x 4
  FontFit cut = pickEPLFont("abcdefghij", 30, 12);                  // no fit; at least 4 characters
  EXPECT_EQ(cut.font, (eplFont{1, 1}));
  EXPECT_EQ(cut.text, "a...");
  // A 60-dot width allows 6 characters, so the text is cut to "ab ", trimmed, and given "...".
  EXPECT_EQ(pickEPLFont("ab cd efgh", 60, 12).text, "ab...");  // cut, trimmed, then "..."
  struct Split {
    const char* in;
    const char* first;
    const char* second;
    bool ok;
  };
  // Each split is at the space with the smallest difference between the left and right lengths. On
  // a tie, the first such space wins.
  const Split splits[] = {
      {"Ana Maria Souza", "Ana Maria", "Souza", true},
      {"ab cd", "ab", "cd", true},
      {"a bb cc d", "a bb", "cc d", true},
      {"aa bb", "aa", "bb", true},
      {"abc d", "abc", "d", true},
      {"a b c", "a", "b c", true},  // a tie: the first space
      {"Ana", "Ana", "", false},
  };
  for (const auto& s : splits) {
    TwoLines t = splitTwoLines(s.in);
    EXPECT_EQ(t.first, s.first) << s.in;
    EXPECT_EQ(t.second, s.second) << s.in;
    EXPECT_EQ(t.ok, s.ok) << s.in;
  }
  // The candidates, tallest first, narrowest among equal heights.
  for (size_t i = 1; i < eplCandidates.size(); ++i) {
    const eplFont &a = eplCandidates[i - 1], &b = eplCandidates[i];
    EXPECT_TRUE(a.height() > b.height() || (a.height() == b.height() && a.advance() < b.advance())) << i;
  }
}

TEST(EPLBadge, FieldsApplyInStickerModeOnly) {
  // Badge mode ignores the field list, so every text still prints; the sticker copy keeps only the
  // name and QR code.
  LabelConfig badge = DefaultLabelConfig();
  badge.Fields = std::vector<std::string>{"qr"};
  LabelConfig sticker = badge;
  sticker.Mode = "label";
  std::string b = BuildEPLBadge(badge, SampleBadgeFields());
  std::string s = BuildEPLBadge(sticker, SampleBadgeFields());
  for (const char* text : {"Empresa Exemplo", "Diretora", "PALESTRANTE", "Sao Paulo"}) {
    EXPECT_NE(b.find(text), std::string::npos) << text;
    EXPECT_EQ(s.find(text), std::string::npos) << text;
  }
  EXPECT_NE(s.find("\"Beatriz\""), std::string::npos);
  EXPECT_NE(s.find("\"QL-AMOSTRA\""), std::string::npos);
  // An empty field list drops the QR code, while the name still prints.
  sticker.Fields = std::vector<std::string>{};
  std::string none = BuildEPLBadge(sticker, SampleBadgeFields());
  EXPECT_EQ(none.find("QL-AMOSTRA"), std::string::npos);
  EXPECT_NE(none.find("Beatriz"), std::string::npos);
}

TEST(EPLBadge, HostileTextsAddNoCommand) {
  BadgeFields f = SampleBadgeFields();
  // The name mixes a quote, line breaks, backslashes and command fragments of both languages. The
  // company is 500 characters followed by a line break.
  f.Name = "Ana\"\nP9\n\\\" ^XA ~JA";
  f.Company = std::string(500, 'x') + "\r\nN";
  f.Category = "\"\n";
  std::string job = BuildEPLBadge(DefaultLabelConfig(), f);
  const std::string head = eplHeader(DefaultLabelConfig()).head;
  ASSERT_TRUE(job.starts_with(head));
  // After the header only text, QR code and print lines, each a whole command.
  for (size_t p = head.size(); p < job.size();) {
    size_t lf = job.find('\n', p);
    ASSERT_NE(lf, std::string::npos);
    std::string line = job.substr(p, lf - p);
    p = lf + 1;
    if (line == "P1") {
      EXPECT_EQ(p, job.size());
      continue;
    }
    ASSERT_TRUE(line.starts_with("A") || line.starts_with("b")) << line;
    EXPECT_TRUE(line.ends_with("\"")) << line;
    size_t open = line.find('"');
    for (size_t i = open + 1; i + 1 < line.size(); ++i) {
      if (line[i] == '\\') ++i;
      else EXPECT_NE(line[i], '"') << line;  // no quote ends the text early
    }
  }
  // The line breaks fold to spaces, the name splits into two lines, and each quote and backslash
  // is escaped.
  EXPECT_NE(job.find("N,\"Ana\\\" P9\"\n"), std::string::npos) << job;
  EXPECT_NE(job.find("N,\"\\\\\\\" ^XA ~JA\"\n"), std::string::npos) << job;
  // A walk-up name holding "^XA" still reaches an EPL-only printer.
  printer::USBPrinterInfo lp;
  lp.Identified = true;
  lp.Commands = {"EPL"};
  lp.DisplayName = "LP 2844";
  // The language guard must accept this EPL job even though its text contains "^XA".
  EXPECT_TRUE(printer::languageGuard(lp, job));
}

}  // namespace
}  // namespace label
