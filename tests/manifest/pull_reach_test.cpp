// How far back each manifest pull reads, against the fake cloud's event and a real store file.
// The promise under test: between rechecks a pull serves the new changes and hardly anything
// more (a rush is not downloaded again with every pull), while a row that the cloud made visible
// late, dated behind the cursor, still arrives with the next recheck (late by seconds) or the next
// wide pull (late by minutes).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cloud/manifest_pull.h"
#include "manifest_fixture.h"

namespace manifesttest {
namespace {

using namespace std::chrono_literals;

class PullReachTest : public CloudFixture {
 protected:
  void Make(cloud::ReachTiming reach) {
    cloud::ManifestOptions o;
    o.page_size = 500;
    o.page_timeout = 30s;
    o.reach = reach;
    o.clock = [this] { return now_; };
    pull = std::make_unique<cloud::ManifestPull>(S(), *client, o, cloud::ManifestHooks{});
  }
  common::Result<int64_t> Pull() {
    std::stop_source stop;
    return pull->Pull(stop.get_token(), false, "ev-1", token);
  }
  // Rows served since the last call.
  int64_t Served() {
    const int64_t now = event.RowsServed(), n = now - served_;
    served_ = now;
    return n;
  }
  std::string Name(int n) { return S().GetParticipant(fmt::format("p-{:06}", n))->Name; }
  // Participant `n` renamed at the cloud, `late` behind the cloud's clock when it becomes visible.
  void Rename(int n, const std::string& name, std::chrono::milliseconds late = {}) {
    auto p = fake::ManifestCloud::Generated(n, 2);
    p["name"] = name;
    event.Put(p, late);
  }

  std::unique_ptr<cloud::ManifestPull> pull;
  int64_t served_ = 0;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;  // the pull's clock
};

TEST_F(PullReachTest, BetweenRechecksOnlyNewChangesComeAndALateCommitComesWhenDue) {
  constexpr auto kDue = 30s;  // the pull after this time is the recheck or the wide pull
  struct Case {
    const char* name;
    std::chrono::milliseconds late;  // how far behind the cloud's clock the late row is dated
    cloud::ReachTiming reach;
  };
  const Case cases[] = {
      {"late by seconds: the next recheck", 3s, {5min, 1h, 10s, kDue}},
      {"late by minutes: the next wide pull", 4min, {5min, kDue, 10s, 1h}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(S().SaveConfig("manifest_cursor_ts", ""));  // each case starts with a full pull
    Make(c.reach);
    event.Generate(100);
    event.Advance(10min);
    auto first = Pull();  // the run's first pull: full (no cursor), so wide
    ASSERT_TRUE(first) << first.error().Text();
    Served();

    // A rush at the cloud: 30 rows change, pulled at once.
    event.Advance(1min);
    for (int n = 1; n <= 30; ++n) {
      Rename(n, "Primeira mudança");
      event.Advance(20ms);
    }
    ASSERT_TRUE(Pull());
    EXPECT_EQ(Served(), 30);
    EXPECT_EQ(Name(30), "Primeira mudança");

    // One more change and a row made visible late. The next pull (neither recheck nor wide one
    // due) serves the new change and at most the row at its cursor, not the 30 again.
    event.Advance(2s);
    Rename(60, "Segunda mudança");
    Rename(70, "Gravado com atraso", c.late);
    ASSERT_TRUE(Pull());
    EXPECT_LE(Served(), 2);
    EXPECT_EQ(Name(60), "Segunda mudança");

    // Once due, the late row arrives.
    now_ += kDue;
    ASSERT_TRUE(Pull());
    EXPECT_EQ(Name(70), "Gravado com atraso");
    Served();
  }
}

// A recheck reads back to the last recheck, however many pulls ran since: a late row dated
// between two onward pulls is not skipped by them.
TEST_F(PullReachTest, ARecheckReadsBackToTheLastRecheck) {
  Make({5min, 1h, 10s, 10s});
  event.Generate(20);
  event.Advance(10min);
  ASSERT_TRUE(Pull());
  for (int round = 1; round <= 3; ++round) {
    event.Advance(15s);  // each onward pull's clock is past the near overlap of the one before
    Rename(round, "Mudança");
    ASSERT_TRUE(Pull());
  }
  Rename(10, "Gravado com atraso", 40s);  // behind the last two onward pulls' clocks
  ASSERT_TRUE(Pull());
  EXPECT_NE(Name(10), "Gravado com atraso");
  now_ += 10s;
  Served();
  ASSERT_TRUE(Pull());
  EXPECT_EQ(Name(10), "Gravado com atraso");
  EXPECT_LE(Served(), 5);  // what changed since the last recheck, not the event
}

}  // namespace
}  // namespace manifesttest
