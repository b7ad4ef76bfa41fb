// A rush at one kiosk, inside one process: the real synchroniser (loop, manifest pull and live
// stream), client and store file against the fake cloud, which marks every uploaded check-in's
// participant checked in and announces it on the live stream, as the cloud does.
// The promise under test: the kiosk's own check-ins wake no pull, while a check-in made at
// another kiosk still arrives within moments, and the rows served stay about one per change.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "cloud/live_stream.h"
#include "cloud/manifest_pull.h"
#include "common/log.h"
#include "fake_cloud_live.h"
#include "fake_cloud_manifest.h"
#include "sync_harness.h"

namespace cloud::testing {
namespace {

const std::string kManifest = "/api/v1/events/ev1/manifest";

class RushTest : public SyncHarness {
 protected:
  void SetUp() override {
    SyncHarness::SetUp();
    event_ = std::make_unique<fake::ManifestCloud>(*cloud_, "ev1");
    live_ = std::make_unique<fake::LiveCloud>(*cloud_);
    live_->SetKeepAlive(100ms);
    fake::AnnounceCheckins(*cloud_, *event_, *live_);
    event_->Generate(60);
    event_->RunClock();  // changes dated as they happen, milliseconds apart
    Options o = FastOptions();
    Timing& t = o.timing;
    t.Interval = std::chrono::hours(1);  // only the first cycle is timed: later pulls are nudges
    t.PullDelay = 20ms;
    t.LiveIdle = 5s;
    t.LiveReconnectWait = 100ms;
    // Neither a recheck nor a wide pull comes due while the test runs: every later pull is onward.
    t.CursorWideEvery = std::chrono::hours(1);
    t.CursorRecheckEvery = std::chrono::hours(1);
    MakeSyncer(o);
    InstallLiveStream(*syncer_, InstallManifestPull(*syncer_));
  }
  void TearDown() override {
    if (syncer_) syncer_->Stop();
    SyncHarness::TearDown();
  }

  static std::string Id(int n) { return fmt::format("p-{:06}", n); }
  size_t Pulls() const { return cloud_->Count("GET", kManifest); }
  // Waits until every live event pushed so far was handled (events are handled in order).
  void Drain() {
    common::LogCapture log;
    live_->Push("fim_do_lote", "{}");
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("[Sync] ⚡ Notificação em tempo real recebida: fim_do_lote"); }));
  }
  // Waits until no pull has started for a while (nudges are 20 ms from their pull).
  void SettlePulls() { SettleCount([this] { return Pulls(); }); }

  std::unique_ptr<fake::ManifestCloud> event_;
  std::unique_ptr<fake::LiveCloud> live_;
};

TEST_F(RushTest, OwnCheckinsWakeNoPullAndAnotherKiosksArrivesAtOnce) {
  syncer_->Start(Creds());
  ASSERT_TRUE(live_->WaitForStreams(1, 1, 10s));
  ASSERT_TRUE(WaitUntil([&] { return Stats().TotalParticipants == 60; }));
  SettlePulls();
  const size_t pulls = Pulls();
  const int64_t served = event_->RowsServed();

  // 30 check-ins at this kiosk, each nudging its upload at once.
  for (int n = 1; n <= 30; ++n) {
    CheckIn(Id(n));
    syncer_->Trigger();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(WaitUntil([&] { return cloud_->Checkins().size() == 30; }));
  Drain();
  SettlePulls();
  EXPECT_EQ(Pulls(), pulls) << "the kiosk's own check-ins woke pulls";

  // A check-in at another kiosk: announced, pulled within moments, and the pull brings the 31
  // changed rows (this kiosk's 30 come once, as the cloud now has them) and next to nothing more.
  ASSERT_FALSE(store_->GetParticipant(Id(45))->CheckedIn);
  ASSERT_TRUE(event_->CheckIn(Id(45)));
  live_->Push("checkin_created", R"({"event_id":"ev1","endpoint_id":"end-2","participant_id":"p-000045"})");
  EXPECT_TRUE(WaitUntil([&] { return store_->GetParticipant(Id(45))->CheckedIn; }, 10s));
  SettlePulls();
  EXPECT_EQ(Pulls(), pulls + 1);
  EXPECT_LE(event_->RowsServed() - served, 31 + 2);

  // More check-ins elsewhere, one by one: each pull serves what changed since the one before.
  for (int n = 46; n <= 55; ++n) {
    const int64_t before = event_->RowsServed();
    ASSERT_TRUE(event_->CheckIn(Id(n)));
    live_->Push("checkin_created", fmt::format(R"({{"event_id":"ev1","endpoint_id":"end-2","participant_id":"{}"}})", Id(n)));
    ASSERT_TRUE(WaitUntil([&] { return store_->GetParticipant(Id(n))->CheckedIn; }, 10s)) << n;
    SettlePulls();
    EXPECT_LE(event_->RowsServed() - before, 2) << n;
  }

  // A sync asked for by staff and the timed cycle pull the same way.
  const int64_t before = event_->RowsServed();
  ASSERT_TRUE(syncer_->SyncNow({}, false));
  EXPECT_LE(event_->RowsServed() - before, 1);
}

}  // namespace
}  // namespace cloud::testing
