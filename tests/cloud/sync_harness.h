#pragma once
// What every synchroniser suite needs: a real store file in a temporary folder, the fake cloud,
// a client pointed at it, a synchroniser with shortened timings and a valid kiosk token.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cloud/client.h"
#include "cloud/cloud_trust.h"
#include "cloud/syncer.h"
#include "db/store.h"
#include "fake_cloud.h"
#include "process.h"

namespace cloud::testing {

using namespace std::chrono_literals;

inline Options FastOptions() {
  Options o;
  Timing& t = o.timing;
  t.Interval = 150ms;
  t.MaxBackoff = 600ms;
  t.PendingBackoffCap = 300ms;
  t.TriggerDelay = 30ms;
  t.PullDelay = 30ms;
  t.RediscoverEvery = 10s;
  t.LiveStableAfter = 1ms;  // a test's stream ends when the test says: that is no failed connection
  // Limits no test means to reach: generous, so a slow machine never turns a reply into a
  // time-out (the tests of stalled answers stop the synchroniser instead).
  t.RequestTimeout = 20s;
  t.PingTimeout = 20s;
  t.RefreshTimeout = 20s;
  t.LinkProbeTimeout = 20s;
  t.PrinterReportTimeout = 20s;
  return o;
}

// Polls `pred` until it holds or `timeout` passes.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 30s) {
  return testsupport::WaitFor(pred, timeout, 5ms);
}

// Waits until `count` (requests of some kind) has not moved for ten looks 20 ms apart: whatever
// nudges were pending have run their requests.
inline void SettleCount(const std::function<size_t()>& count) {
  size_t n = count();
  for (int quiet = 0; quiet < 10;) {
    std::this_thread::sleep_for(20ms);
    size_t now = count();
    quiet = now == n ? quiet + 1 : 0;
    n = now;
  }
}

class SyncHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = db::InitLocalDB(dir_ / "agent.db");
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
    cloud_ = std::make_unique<fake::FakeCloud>();
    client_ = std::make_unique<Client>(cloud_->URL());
    NameCloudURL(cloud_->URL(), NamedBy::kSettings);  // the kiosk's own cloud
    token_ = cloud_->IssueToken(std::chrono::hours(24 * 30));
    MakeSyncer(FastOptions());
  }
  void TearDown() override {
    syncer_.reset();
    if (cloud_) cloud_->Stop();
    if (store_) store_->Close();
  }

  void MakeSyncer(Options o) {
    syncer_.reset();
    syncer_ = std::make_unique<Syncer>(store_.get(), client_.get(), o);
    syncer_->UseCredentials(Creds());
  }

  Credentials Creds() const { return {"end-1", "ten-1", "ev1", token_}; }

  // A stopped fake comes back on the same port, knowing the kiosk's token.
  void RestartCloud() {
    int port = cloud_->Port();
    cloud_->Stop();
    cloud_.reset();
    ASSERT_TRUE(WaitUntil([&] {
      auto c = std::make_unique<fake::FakeCloud>(port);
      if (c->Port() != port) return false;
      cloud_ = std::move(c);
      return true;
    }));
    cloud_->AcceptToken(token_, std::chrono::hours(1));
  }

  static db::ParticipantRecord Person(const std::string& id) {
    db::ParticipantRecord p;
    p.ID = id;
    p.EventID = "ev1";
    p.Name = "Pessoa " + id;
    p.QRCode = "QR-" + id;
    p.CustomFields = "{}";
    return p;
  }

  void AddParticipants(int n, const std::string& prefix = "p") {
    std::vector<db::ParticipantRecord> list;
    for (int i = 0; i < n; ++i) list.push_back(Person(prefix + std::to_string(i)));
    auto r = store_->UpsertParticipants("ev1", list);
    ASSERT_TRUE(r) << r.error().Text();
  }

  // Checks the participant in (without a badge job); the pending check-in's id.
  std::string CheckIn(const std::string& id, const std::string& endpoint = "end-1") {
    auto p = store_->GetParticipant(id);
    EXPECT_TRUE(p) << id;
    auto r = store_->CheckIn(*p, endpoint, nullptr);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return r ? r->CheckinID : std::string();
  }

  db::Stats Stats() { return store_->GetStats().value_or(db::Stats{}); }

  testsupport::TempDir dir_;  // removed with everything in it when the fixture dies
  std::unique_ptr<db::LocalStore> store_;
  std::unique_ptr<fake::FakeCloud> cloud_;
  std::unique_ptr<Client> client_;
  std::unique_ptr<Syncer> syncer_;
  std::string token_;
};

}  // namespace cloud::testing
