/*
 * Checks the version order against a table of plain, prefixed, suffixed, short, overlong and
 * malformed versions, and checks SameVersion in both directions.
 */
#include "updater/version_order.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

// "V1.5" parses as {0,5,0}, because only a lowercase v is dropped and "V1" is not a number, so it
// is older. "1.10.0" beats "1.9.99" because parts compare as numbers, not text.
TEST(VersionOrderTest, IsNewerTable) {
  struct Case {
    const char* current;
    const char* target;
    bool newer;
  } cases[] = {
      {"1.4.45", "1.4.45", false},  {"1.4.45", "v1.4.46", true},   {"1.4.45", "1.4.45-beta", false},
      {"1.4.45-beta", "1.4.45", false}, {"1.4.45", "v1.5", true},  {"1.4.45", "", false},
      {"", "0.0.1", true},          {"1.4.45", "V1.5", false},     {"1.4.45", "1.4.45.9", false},
      {"1.4.45", "1.4.x", false},   {"1.4.0", "1.4.x", false},     {"1.4.45", "2", true},
      {"1.4.45", " 1.4.46 ", true}, {"1.10.0", "1.9.99", false},   {"1.4.45", "1.4.46+build7", true},
      {"1.4.45", "1.4.-1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNewer(c.current, c.target), c.newer) << c.current << " -> " << c.target;
}

TEST(VersionOrderTest, SameVersion) {
  EXPECT_TRUE(SameVersion("1.4.46", "v1.4.46"));
  EXPECT_TRUE(SameVersion("1.4.46-rc1", "1.4.46"));
  EXPECT_FALSE(SameVersion("1.4.46", "1.4.45"));
}

}  // namespace
}  // namespace updater
