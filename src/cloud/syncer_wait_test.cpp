/*
 * Checks the synchroniser's pure helpers with fixed inputs: the retry wait, category
 * normalisation, the state JSON's key order and zero times, and reading a token's expiry.
 */
#include <gtest/gtest.h>

#include "cloud/syncer.h"
#include "cloud/token_refresh.h"
#include "fake_cloud.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;

// Default Timing gives 15s doubled per failure (3 failures: 15·8 = 120s; 5: 480s, capped at 300s);
// with uploads pending the wait stops at 30s.
TEST(SyncerWaitTest, BackoffTable) {
  Timing t;
  struct Case {
    int64_t failures;
    bool pending;
    std::chrono::seconds want;
  } cases[] = {{0, false, 15s}, {0, true, 15s}, {1, false, 30s}, {3, false, 120s}, {4, false, 240s},
               {5, false, 300s}, {9, false, 300s}, {1, true, 30s}, {3, true, 30s}, {9, true, 30s}};
  for (const auto& c : cases) EXPECT_EQ(BaseWait(t, c.failures, c.pending), c.want) << c.failures << c.pending;
}

TEST(SyncerWaitTest, NormalizeCategory) {
  EXPECT_EQ(NormalizeCategory("  Palestrante VIP \t"), "palestrante vip");
  EXPECT_EQ(NormalizeCategory("ORGANIZAÇÃO"), "organização");
}

TEST(SyncerWaitTest, StateJSONOrderAndZeroTimes) {
  State s;
  // A default State has no last_error key; it appears only once set.
  EXPECT_EQ(StateJSON(s).dump(),
            R"({"online":false,"running":false,"last_cycle_at":"0001-01-01T00:00:00Z",)"
            R"("last_success_at":"0001-01-01T00:00:00Z","consecutive_failures":0,"total_pushed":0,)"
            R"("last_pulled":0,"unauthorized":false})");
  s.LastError = "x";
  EXPECT_EQ(StateJSON(s)["last_error"], "x");
}

TEST(SyncerWaitTest, TokenExpiry) {
  auto tok = [](std::string payload) { return "h." + fake::Base64URL(payload) + ".s"; };
  EXPECT_EQ(TokenExpiry(tok(R"({"exp":1700000000})")), common::Time(std::chrono::seconds(1700000000)));
  // A fractional exp is truncated to whole seconds.
  EXPECT_EQ(TokenExpiry(tok(R"({"exp":1700000000.7})")), common::Time(std::chrono::seconds(1700000000)));
  EXPECT_FALSE(TokenExpiry(tok(R"({"sub":"x"})")));
  // An exp of 0 counts as no expiry.
  EXPECT_FALSE(TokenExpiry(tok(R"({"exp":0})")));
  EXPECT_FALSE(TokenExpiry(tok(R"({"exp":"1700000000"})")));
  EXPECT_FALSE(TokenExpiry("a.b"));
  // A fourth dot-separated part makes the token unreadable.
  EXPECT_FALSE(TokenExpiry(tok(R"({"exp":1})") + ".x"));
  // Padding characters are outside the accepted alphabet, so decoding fails.
  EXPECT_FALSE(TokenExpiry("h." + fake::Base64URL(R"({"exp":1700000000})") + "==.s"));
}

}  // namespace
}  // namespace cloud
