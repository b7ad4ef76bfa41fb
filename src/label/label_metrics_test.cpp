// Text width estimate and QR symbol size: the measures the template guard and composers lay out by.

#include <string>

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

#include "label/label_metrics.h"
#include "label/qr_matrix.h"

namespace label {
namespace {

// Non-ASCII upper case and digits (É, Ç, Arabic-Indic three) get the capital width through their
// Unicode category; accented lower case and € do not.
TEST(LabelMetrics, GlyphWidths) {
  struct Case {
    char32_t r;
    double w;
  } cases[] = {{U'M', 0.86}, {U'w', 0.86}, {U'@', 0.86}, {U'%', 0.86}, {U'i', 0.34}, {U' ', 0.34},
               {U'-', 0.34}, {U'I', 0.34}, {U'(', 0.34}, {U'A', 0.64}, {U'7', 0.64}, {U'É', 0.64},
               {U'Ç', 0.64}, {U'\u0663', 0.64}, {U'a', 0.54}, {U'é', 0.54}, {U'€', 0.54}, {U'\t', 0.54},
               {0x110000, 0.54}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(zplGlyph(c.r), c.w) << static_cast<uint32_t>(c.r);
}

TEST(LabelMetrics, FitAndLongestWord) {
  struct FitCase {
    const char* text;
    int avail, maxFS, fs;
  } fits[] = {{"", 100, 40, 40},   {"", 100, 5, 5},       {"MMMM", 100, 40, 29},
              {"Maria Aparecida dos Santos", 60, 40, 12}, {"ab", 1000, 5, 12},  // never below 12
              {"ab", -50, 40, 12}, {"a", 2147483647, 2147483647, 2147483647}};
  // "ab" with maxFS 5 gives 12 because the ceiling is never below 12. The INT_MAX case needs the
  // 64-bit quotient, since INT_MAX / 0.54 exceeds int, before clamping.
  for (const auto& c : fits) EXPECT_EQ(zplFit(c.text, c.avail, c.maxFS), c.fs) << c.text << " in " << c.avail;

  struct WordCase {
    const char* s;
    const char* word;
  } words[] = {{"Ana  Maria\tJo", "Maria"}, {"ab cd", "ab"}, {" \u00a0 ", ""}, {"", ""},
               {"José Conceição", "Conceição"}, {"Ivo\u2003Cristóvão", "Cristóvão"}};
  // Words split at any Unicode space (no-break, em space) and are measured in characters, so
  // "Conceição" beats "José" and ties keep the first.
  for (const auto& c : words) EXPECT_EQ(longestWord(c.s), c.word) << c.s;
}

TEST(QrMatrix, ModulesAndRefusals) {
  // qrModules gives 0 for empty text and 177 for text too long for any version, while EncodeQR
  // refuses both; the level used is the one passed.
  EXPECT_EQ(qrModules("", QrLevel::kQ), 0);
  EXPECT_EQ(qrModules("abc", QrLevel::kQ), 21);
  EXPECT_EQ(qrModules(std::string(3000, 'x'), QrLevel::kQ), 177) << "too long: the largest symbol";
  EXPECT_EQ(qrModules(std::string("a\0b", 3), QrLevel::kQ), 21) << "a NUL byte is data, not the end";
  // The level is not raised behind our back: this text fits version 1 at L but not at H.
  EXPECT_EQ(qrModules("HELLO WORLD 12345", QrLevel::kL), 21);
  EXPECT_EQ(qrModules("HELLO WORLD 12345", QrLevel::kH), 25);

  auto m = EncodeQR("QL-AMOSTRA", QrLevel::kQ);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size, 21);
  EXPECT_TRUE(m->dark(0, 0)) << "finder pattern corner";
  EXPECT_FALSE(m->dark(7, 7)) << "finder separator";
  EXPECT_FALSE(EncodeQR("", QrLevel::kM));
  EXPECT_FALSE(EncodeQR(std::string(8000, '9'), QrLevel::kL));
}

TEST(QrMatrix, CapacityTableMatchesTheEncoder) {
  const std::pair<QrLevel, qrcodegen::QrCode::Ecc> levels[] = {{QrLevel::kL, qrcodegen::QrCode::Ecc::LOW},
                                                               {QrLevel::kM, qrcodegen::QrCode::Ecc::MEDIUM},
                                                               {QrLevel::kQ, qrcodegen::QrCode::Ecc::QUARTILE},
                                                               {QrLevel::kH, qrcodegen::QrCode::Ecc::HIGH}};
  for (const auto& [level, ecc] : levels) {
    // Each version's data codeword count from the table must be exactly what qrcodegen's
    // constructor accepts: n must construct and n + 1 must throw.
    for (int ver = 1; ver <= 40; ++ver) {
      // The encoder's constructor refuses any other number of data codewords.
      size_t n = static_cast<size_t>(qrDataCodewords(ver, level));
      EXPECT_NO_THROW(qrcodegen::QrCode(ver, ecc, std::vector<std::uint8_t>(n), 0)) << ver;
      EXPECT_ANY_THROW(qrcodegen::QrCode(ver, ecc, std::vector<std::uint8_t>(n + 1), 0)) << ver;
    }
  }
  // And the size found from the table is the encoded symbol's, across modes and lengths.
  for (const auto& [level, ecc] : levels) {
    for (size_t len : {1, 14, 17, 25, 39, 61, 120, 300, 700, 1200, 2300}) {
      // A digit, an upper-case letter and a lower-case letter fall in QR's numeric, alphanumeric
      // and byte character sets.
      for (char c : {'7', 'Q', 'q'}) {
        std::string text(len, c);
        auto m = EncodeQR(text, level);
        // A text EncodeQR refuses is expected to report 177, the largest symbol.
        EXPECT_EQ(qrModules(text, level), m ? m->size : 177) << len << c;
      }
    }
  }
}

}  // namespace
}  // namespace label
