/*
 * Checks ParseHostStatus and Problem against framed and bare answers, padded fields, short or
 * missing lines and fields that are not numbers; each table case also checks that raw comes back
 * unchanged.
 */
#include "printer/host_status.h"

#include <gtest/gtest.h>

namespace printer {
namespace {

// Three framed lines as a printer sends them; the third lies beyond the two that are parsed.
constexpr char kReady[] =
    "\x02" "030,0,0,1245,000,0,0,0,000,0,0,0\x03\r\n"
    "\x02" "000,0,0,0,0,2,6,0,00000000,1,000\x03\r\n"
    "\x02" "1234,0\x03\r\n";

TEST(HostStatusTest, ParsesTheFramedAnswer) {
  Status st = ParseHostStatus(kReady);
  EXPECT_TRUE(st.known);
  EXPECT_EQ(st.label_length_dots, 1245);
  EXPECT_EQ(st.print_mode, 2);
  EXPECT_FALSE(st.thermal_transfer);
  EXPECT_EQ(st.raw, kReady);
  EXPECT_EQ(Problem(st), "");
}

TEST(HostStatusTest, TableOfAnswers) {
  struct Case {
    const char* name;
    std::string raw;
    bool known;
    std::string problem;
  };
  // Cases mix LF, CRLF and doubled "\r\r\n\n" breaks, which parse alike because blank lines are
  // skipped; the problem text always follows Problem's fixed order, not the order of the fields.
  const Case cases[] = {
      {"paused, thermal transfer",
       "030,0,1,1245,000,0,0,0,000,0,0,0\n000,0,0,0,1,2,6,0,00000000,1,000\n", true, "impressora em pausa"},
      {"paper out and head up", "\x02" "030,1,0,800,000,0,0,0,000,0,0,0\x03\r\n\x02" "000,0,1,0,0,2,6,0,00000000,1,000\x03\r\n",
       true, "sem etiqueta/papel, cabeçote/tampa aberta"},
      {"every problem in order",
       "030,1,1,800,000,1,0,0,000,0,1,1\r\r\n\n000,0,1,1,0,2,6,0,00000000,1,000", true,
       "sem etiqueta/papel, cabeçote/tampa aberta, sem ribbon, impressora em pausa, superaquecimento, "
       "temperatura baixa, buffer cheio"},
      {"flags with blanks", " 030, 1 ,0,800,000,0,0,0,000,0,0,0 \n 000,0,0,0,0,2,6,0,00000000,1,000", true,
       "sem etiqueta/papel"},
      {"first line of 11 fields", "030,0,1,1245,000,0,0,0,000,0,0\n000,0,0,0,1,2,6,0,00000000,1,000\n", false, ""},
      {"second line of 10 fields", "030,0,1,1245,000,0,0,0,000,0,0,0\n000,0,0,0,1,2,6,0,00000000,1\n", false, ""},
      {"one line only (truncated)", "\x02" "030,1,0,1245,000,0,0,0,000,0,0,0\x03\r\n", false, ""},
      {"nothing", "", false, ""},
      {"garbage", "\xff\xfe hello, world\n\n,,,", false, ""},
      {"flag other than 1", "030,2,0,1245,000,0,0,0,000,0,0,0\n000,0,0,0,0,2,6,0,00000000,1,000\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = ParseHostStatus(c.raw);
    EXPECT_EQ(st.known, c.known);
    EXPECT_EQ(Problem(st), c.problem);
    EXPECT_EQ(st.raw, c.raw);
    // An unknown status carries no parsed numbers.
    if (!c.known) {
      EXPECT_EQ(st.label_length_dots, 0);
    }
  }
}

TEST(HostStatusTest, NumbersThatDoNotParseAreZero) {
  // "12x5" and "?" are not whole numbers and read 0, while "42" in the labels field parses; field
  // 4 of the second line is "1", so thermal transfer is set.
  Status st = ParseHostStatus("030,0,0,12x5,000,0,0,0,000,0,0,0\n000,0,0,0,1,?,6,0,42,1,000\n");
  ASSERT_TRUE(st.known);
  EXPECT_EQ(st.label_length_dots, 0);
  EXPECT_EQ(st.print_mode, 0);
  EXPECT_EQ(st.labels_remaining, 42);
  EXPECT_TRUE(st.thermal_transfer);
}

}  // namespace
}  // namespace printer
