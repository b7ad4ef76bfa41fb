// A cloud that accepts the live stream and ends it at once is not reconnected at a fixed pace for
// ever: each stream that ends that soon counts as a failed connection, and the waits grow.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "cloud/live_stream.h"
#include "cloud/manifest_pull.h"
#include "cloud/syncer.h"
#include "fake_cloud.h"
#include "fake_cloud_manifest.h"
#include "sync_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LiveBackoff : public cloud::testing::SyncHarness {};

TEST_F(LiveBackoff, StreamsThatEndAtOnceBackOff) {
  fake::ManifestCloud manifest(*cloud_, "ev1");
  std::mutex mu;
  std::vector<Clock::time_point> opened;
  cloud_->Route("GET", "/api/v1/events/ev1/live", [&](const fake::Request&) {
    {
      std::lock_guard lock(mu);
      opened.push_back(Clock::now());
    }
    fake::Reply r;
    r.content_type = "text/event-stream";
    r.body = ": bem-vindo\n\n";  // accepted, then ended
    return r;
  });
  cloud::Options o = cloud::testing::FastOptions();
  o.timing.Interval = std::chrono::hours(1);
  o.timing.LiveBackoffStart = 40ms;
  o.timing.LiveBackoffMax = 5s;
  o.timing.LiveReconnectWait = 100ms;
  o.timing.LiveStableAfter = 2s;
  MakeSyncer(o);
  cloud::InstallLiveStream(*syncer_, cloud::InstallManifestPull(*syncer_));
  syncer_->Start(Creds());
  constexpr size_t kStreams = 6;
  ASSERT_TRUE(cloud::testing::WaitUntil([&] {
    std::lock_guard lock(mu);
    return opened.size() >= kStreams;
  }, 30s));
  syncer_->Stop();
  std::lock_guard lock(mu);
  // After five streams that ended at once the wait is 40 ms doubled four times, not the 100 ms
  // kept for a stream that lasted.
  EXPECT_GE(opened[kStreams - 1] - opened[kStreams - 2], 640ms);
  cloud_->Stop();
}

}  // namespace
