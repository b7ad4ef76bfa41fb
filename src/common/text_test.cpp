#include "common/text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(Text, UnicodeCaseAndSpace) {
  EXPECT_EQ(ToUpper("joão conceição"), "JOÃO CONCEIÇÃO");
  EXPECT_EQ(ToLower("PADRÃO Ü"), "padrão ü");
  EXPECT_EQ(TrimSpace("\u00a0\t  ab c \u2003\r\n"), "ab c");
  EXPECT_EQ(TrimSpace("   "), "");
  // Invalid bytes are kept as they are by the case mappers.
  EXPECT_EQ(ToUpper(std::string("a\xff" "b")), std::string("A\xff" "B"));
}

TEST(Text, WordsSplitAtUnicodeWhiteSpace) {
  EXPECT_EQ(Words(" Ana\u00a0Maria\t\u2003Souza \n"), (std::vector<std::string>{"Ana", "Maria", "Souza"}));
  EXPECT_EQ(Words("  "), std::vector<std::string>{});
  EXPECT_EQ(Words("a\xff b"), (std::vector<std::string>{"a\xff", "b"}));  // an invalid byte is kept in its word
}

TEST(Text, SplitCSVSeparatorsAndEmpties) {
  EXPECT_EQ(SplitCSV(" a, b;c\n d  ,,"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(SplitCSV("").empty());
}

TEST(Text, QuoteLikeGo) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\t", "\"l1\\nl2\\t\""},
      {"~HS\x02", "\"~HS\\x02\""},
      {"ção", "\"ção\""},
      {std::string("\xff"), "\"\\xff\""},
      {"a\u00a0b\u2028c\u202ed", "\"a\\u00a0b\\u2028c\\u202ed\""},  // invisible runes are escaped, as Go does
      {"\U000E0001", "\"\\U000e0001\""},
      {"🖨️ \uFFFD", "\"🖨️ \uFFFD\""},  // a pictograph, its variation selector and U+FFFD itself print
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

// A path shown to a person keeps its backslashes as typed; what cannot be seen is still escaped.
TEST(Text, QuotePathKeepsBackslashes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\ProgramData\\Quillora\\data", "\"C:\\ProgramData\\Quillora\\data\""},
      {"\\\\servidor\\fila", "\"\\\\servidor\\fila\""},
      {"/var/lib/São João", "\"/var/lib/São João\""},
      {"a\nb\"c", "\"a\\nb\\\"c\""},
      {std::string("\xff"), "\"\\xff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotePath(c.in), c.out) << c.in;
}

TEST(Text, FormatDurationShortForms) {
  using namespace std::chrono;
  EXPECT_EQ(FormatDuration(0ns), "0s");
  EXPECT_EQ(FormatDuration(250ms), "250ms");
  EXPECT_EQ(FormatDuration(1500ms), "1.5s");
  EXPECT_EQ(FormatDuration(2min), "2m0s");
  EXPECT_EQ(FormatDuration(1h + 30s), "1h0m30s");
  EXPECT_EQ(FormatDuration(1500us), "1.5ms");
}

TEST(Text, ValidUTF8ReplacesBadBytes) {
  EXPECT_EQ(ValidUTF8(std::string("ok\xc3")), "ok\xEF\xBF\xBD");
  EXPECT_EQ(ValidUTF8("ção"), "ção");
}

}  // namespace
}  // namespace common
