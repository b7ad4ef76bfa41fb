/*
 * Checks that Ts writes fixed-width text whose order follows time and reads back exactly through
 * ParseTS. Checks that ParseTS accepts each listed form, shifting offsets to UTC, and rejects
 * invalid months and ten-digit fractions. Checks that NewID gives distinct identifiers of the
 * stated shape.
 */
#include "common/timefmt.h"

#include <set>

#include <gtest/gtest.h>

namespace common {
namespace {

using namespace std::chrono;

// Builds a UTC Time from calendar fields.
Time At(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

TEST(Timefmt, StoredTextIsFixedWidthAndOrdered) {
  Time a = At(2024, 5, 1, 12, 34, 56, 120000000);
  EXPECT_EQ(Ts(a), "2024-05-01T12:34:56.120000000Z");
  Time b = a + 1ns;
  // One nanosecond later must sort after as text and keep the same width, which text-ordered
  // columns need.
  EXPECT_LT(Ts(a), Ts(b));
  EXPECT_EQ(Ts(a).size(), Ts(b).size());
  EXPECT_EQ(ParseTS(Ts(b)), b);
}

TEST(Timefmt, ParseForms) {
  struct Case {
    std::string text;
    std::optional<Time> want;
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"ontem", std::nullopt},
      {"2024-05-01 12:34:56", At(2024, 5, 1, 12, 34, 56)},
      {"2024-05-01T12:34:56Z", At(2024, 5, 1, 12, 34, 56)},
      {"2024-05-01T12:34:56.5-03:00", At(2024, 5, 1, 15, 34, 56, 500000000)},
      {"2024-05-01 12:34:56.5 +0000 UTC", At(2024, 5, 1, 12, 34, 56, 500000000)},
      {"2024-05-01 12:34:56.5 +0000 UTC m=+0.001", At(2024, 5, 1, 12, 34, 56, 500000000)},
      {"2024-05-01 12:34:56+02:00", At(2024, 5, 1, 10, 34, 56)},
      {"2024-13-01 12:34:56", std::nullopt},
      {"2024-05-01T12:34:56.1234567890Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTS(c.text), c.want) << c.text;
}

TEST(Timefmt, NewIDForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = NewID("chk");
    ASSERT_TRUE(id.starts_with("chk-"));
    auto dash = id.rfind('-');
    // After the last dash come exactly eight hex digits, from four random bytes.
    EXPECT_EQ(id.size() - dash - 1, 8u);
    for (char c : id.substr(4)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-');
    seen.insert(id);
  }
  // All 100 identifiers made in a tight loop must differ.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace common
