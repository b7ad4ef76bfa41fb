#include "cloud/pull_reach.h"

#include <gtest/gtest.h>

namespace cloud {
namespace {

using namespace std::chrono_literals;

// The reach of pulls over an afternoon: wide first and every 10 min, a recheck at most every
// 10 s, onward in between; a pull that failed leaves its reach due.
TEST(ReachTiersTest, TiersFollowTheClock) {
  PullReach reach({5min, 10min, 10s, 10s});
  const auto t0 = PullReach::Clock::time_point{} + 1h;
  EXPECT_EQ(reach.Next(t0), Reach::kWide);
  // The wide pull failed: the next one is wide again.
  EXPECT_EQ(reach.Next(t0 + 1s), Reach::kWide);
  reach.Done(Reach::kWide, t0 + 1s, "2024-03-01T12:00:00Z");
  EXPECT_EQ(reach.Next(t0 + 2s), Reach::kOnward);
  reach.Done(Reach::kOnward, t0 + 2s, "2024-03-01T12:00:01Z");  // moves nothing
  EXPECT_EQ(reach.Next(t0 + 10500ms), Reach::kOnward);
  EXPECT_EQ(reach.Next(t0 + 11s), Reach::kRecheck);
  EXPECT_EQ(reach.Next(t0 + 10min), Reach::kRecheck);
  EXPECT_EQ(reach.Next(t0 + 10min + 1s), Reach::kWide);

  const std::string cursor = "2024-03-01T12:00:30.25Z", clock = "2024-03-01T12:00:40Z";
  EXPECT_EQ(reach.Since(Reach::kWide, cursor, clock), "2024-03-01T11:55:40.000Z");
  EXPECT_EQ(reach.Since(Reach::kOnward, cursor, clock), "2024-03-01T12:00:40.000Z");
  EXPECT_EQ(reach.Since(Reach::kOnward, cursor, ""), "2024-03-01T12:00:30.250Z");
  // Back to 10 s before the cloud's clock at the last recheck (here the wide pull's).
  EXPECT_EQ(reach.Since(Reach::kRecheck, cursor, clock), "2024-03-01T11:59:50.000Z");
  reach.Done(Reach::kRecheck, t0 + 11s, "2024-03-01T12:00:35Z");
  EXPECT_EQ(reach.Since(Reach::kRecheck, cursor, clock), "2024-03-01T12:00:25.000Z");
  EXPECT_EQ(reach.Next(t0 + 12s), Reach::kOnward);
  // No usable stored cursor: a full pull, whatever the reach.
  for (Reach r : {Reach::kWide, Reach::kRecheck, Reach::kOnward}) {
    EXPECT_EQ(reach.Since(r, "", clock), "");
    EXPECT_EQ(reach.Since(r, "ontem", clock), "");
  }
}

}  // namespace
}  // namespace cloud
