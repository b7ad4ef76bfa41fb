// Promises of the upload under a misbehaving cloud, with the loop running as in the agent:
// every check-in committed locally reaches the cloud exactly once per client_id, nothing pending
// is lost, and stopping never hangs.
#include <atomic>

#include "sync_harness.h"

namespace cloud::testing {
namespace {

class ReliabilityTest : public SyncHarness {
 protected:
  // Every client_id the fake stored arrived exactly `receipts` times.
  void ExpectEachArrived(const std::vector<std::string>& ids, int receipts) {
    // Checkins() is keyed by client_id. Comparing its size with ids also catches ids stored that
    // the test never made.
    auto stored = cloud_->Checkins();
    EXPECT_EQ(stored.size(), ids.size());
    for (const auto& id : ids) {
      auto it = stored.find(id);
      ASSERT_NE(it, stored.end()) << id;
      EXPECT_EQ(it->second.receipts, receipts) << id;
    }
  }
};

TEST_F(ReliabilityTest, CloudDownForTheWholeRunThenBack) {
  AddParticipants(50);
  int port = cloud_->Port();
  // The port is read first because the cloud must come back on the same port for the running loop
  // to reach it again.
  cloud_->Stop();
  syncer_->Start(Creds());
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    ids.push_back(CheckIn("p" + std::to_string(i)));
    syncer_->Trigger();
    // Every tenth check-in pauses 20 ms, so the triggers spread over several cycles instead of
    // landing in one.
    if (i % 10 == 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(WaitUntil([&] { return syncer_->GetState().ConsecutiveFailures >= 3; }));
  State down = syncer_->GetState();
  EXPECT_FALSE(down.Online);
  // The prefix shows that the failure came from the ping step.
  EXPECT_TRUE(down.LastError.starts_with("ping: sem conexão com a nuvem: ")) << down.LastError;
  EXPECT_EQ(Stats().PendingSync, 50);

  RestartCloud();
  ASSERT_EQ(cloud_->Port(), port);
  ASSERT_TRUE(WaitUntil([&] { return Stats().PendingSync == 0; }));
  ASSERT_TRUE(WaitUntil([&] { return syncer_->GetState().ConsecutiveFailures == 0; }));
  syncer_->Stop();
  // After many triggered cycles during the outage, each id was still stored with exactly one
  // receipt.
  ExpectEachArrived(ids, 1);
  EXPECT_TRUE(syncer_->GetState().Online);
  EXPECT_EQ(syncer_->GetState().TotalPushed, 50);
}

TEST_F(ReliabilityTest, BatchCommittedThenConnectionDroppedIsResentWithTheSameIDs) {
  AddParticipants(20);
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(CheckIn("p" + std::to_string(i)));
  // A dropped connection, after a batch the cloud had committed, leaves the kiosk without an
  // answer. The resend carries the identical checkins array, so the cloud stores each once and
  // counts two receipts.
  cloud_->AddScript("POST", "/api/v1/sync/checkin", {std::nullopt, {}, fake::Fault::kDrop});
  // Cycle runs one synchronisation directly, without the loop, and returns the failure as an error
  // result.
  auto r = syncer_->Cycle({}, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("envio de check-ins: erro lendo resposta da nuvem: ")) << r.error().Text();
  EXPECT_EQ(Stats().PendingSync, 20);

  ASSERT_TRUE(syncer_->Cycle({}, false));
  EXPECT_EQ(Stats().PendingSync, 0);
  auto reqs = cloud_->Requests("POST", "/api/v1/sync/checkin");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Json()["checkins"], reqs[1].Json()["checkins"]);
  ExpectEachArrived(ids, 2);  // stored once each, received twice
}

TEST_F(ReliabilityTest, PrintStatusChangedDuringTheUploadIsSentAgain) {
  AddParticipants(1);
  auto p = store_->GetParticipant("p0");
  ASSERT_TRUE(p);
  db::NewJob badge{"CHECKIN", "lp", "^XA^XZ"};
  auto in = store_->CheckIn(*p, "end-1", &badge);
  ASSERT_TRUE(in && in->Job);
  std::string job = in->Job->ID;
  std::atomic<bool> once{false};
  // The badge finishes printing while the cloud is still answering the first upload.
  cloud_->OnRequest("POST", "/api/v1/sync/checkin", [&](const fake::Request&) {
    // exchange makes the hook act only on the first upload. The job is marked done while the cloud
    // answers, so the row gains a newer revision than the one sent and stays pending.
    if (once.exchange(true)) return;
    auto claimed = store_->ClaimNextJob("lp", common::Now());
    ASSERT_TRUE(claimed && *claimed);
    ASSERT_TRUE(store_->MarkJobDone(job, ""));
  });
  ASSERT_TRUE(syncer_->Cycle({}, false));
  EXPECT_EQ(Stats().PendingSync, 1);  // the verdict was for the older revision

  ASSERT_TRUE(syncer_->Cycle({}, false));
  EXPECT_EQ(Stats().PendingSync, 0);
  auto reqs = cloud_->Requests("POST", "/api/v1/sync/checkin");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Json()["checkins"][0]["print_status"], "PENDING");
  EXPECT_EQ(reqs[1].Json()["checkins"][0]["print_status"], "SUCCESS");
  // The resend keeps the client_id, so the cloud replaces the stored entry with SUCCESS instead of
  // adding a second one.
  EXPECT_EQ(reqs[0].Json()["checkins"][0]["client_id"], reqs[1].Json()["checkins"][0]["client_id"]);
  auto stored = cloud_->Checkins();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.begin()->second.entry["print_status"], "SUCCESS");
}

TEST_F(ReliabilityTest, UnconfirmedRowsAreRetriedByTheLoopUntilConfirmed) {
  AddParticipants(100);
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(CheckIn("p" + std::to_string(i)));
  std::atomic<int> answers{0};
  cloud_->SetCheckinResultsFilter([&](nlohmann::json& results) {
    // answers is 0 only on the first call, so only the first answer loses its first result. ids[0]
    // stays unconfirmed and is resent by the loop, giving it 2 receipts.
    if (answers++ > 0) return;
    results.erase(results.begin());  // 99 of 100, once
  });
  syncer_->Start(Creds());
  ASSERT_TRUE(WaitUntil([&] { return Stats().PendingSync == 0; }));
  syncer_->Stop();
  auto stored = cloud_->Checkins();
  EXPECT_EQ(stored.size(), 100u);
  EXPECT_EQ(stored.at(ids[0]).receipts, 2);
  EXPECT_EQ(stored.at(ids[1]).receipts, 1);
}

TEST_F(ReliabilityTest, TokenNearExpiryIsRefreshedAndUsedByTheRunningLoop) {
  // A token lasting 23 hours triggers exactly one refresh once the loop starts.
  token_ = cloud_->IssueToken(std::chrono::hours(23));
  std::string old = token_;
  AddParticipants(5);
  syncer_->Start(Creds());
  ASSERT_TRUE(cloud_->WaitForCount("POST", "/api/v1/sync/refresh", 1, 30s));
  ASSERT_TRUE(WaitUntil([&] { return syncer_->CurrentCreds().Token != old; }));
  for (int i = 0; i < 5; ++i) {
    CheckIn("p" + std::to_string(i));
    syncer_->Trigger();
  }
  ASSERT_TRUE(WaitUntil([&] { return Stats().PendingSync == 0; }));
  // Three pings make sure several requests went out after the refresh; each one except /health
  // must carry the fresh token, which is also saved in the store.
  ASSERT_TRUE(cloud_->WaitForCount("POST", "/api/v1/sync/ping", 3, 30s));
  syncer_->Stop();
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/refresh"), 1u);
  std::string fresh = syncer_->CurrentCreds().Token;
  EXPECT_EQ(store_->GetConfig("token").value_or(""), fresh);
  bool after = false;
  for (const auto& r : cloud_->Requests()) {
    if (r.path == "/api/v1/sync/refresh") {
      after = true;
      continue;
    }
    if (after && r.path != "/health") {
      EXPECT_EQ(r.Bearer(), fresh) << r.path;
    }
  }
  EXPECT_FALSE(syncer_->GetState().Unauthorized);
}

TEST_F(ReliabilityTest, StopDuringAStalledUploadReturnsPromptlyAndLosesNothing) {
  AddParticipants(3);
  for (int i = 0; i < 3; ++i) CheckIn("p" + std::to_string(i));
  // The script holds the answer for 30 s, so Stop must end the request in flight; all three rows
  // remain pending.
  cloud_->AddScript("POST", "/api/v1/sync/checkin", {std::nullopt, 30s, fake::Fault::kNone, -1});
  syncer_->Start(Creds());
  ASSERT_TRUE(cloud_->WaitForCount("POST", "/api/v1/sync/checkin", 1, 30s));
  auto t0 = std::chrono::steady_clock::now();
  syncer_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // the answer would take 30 s
  EXPECT_EQ(Stats().PendingSync, 3);
}

TEST_F(ReliabilityTest, RegistrationAnswerLostIsConfirmedByTheIdempotentResend) {
  db::ParticipantRecord p = Person("offline-1");
  p.QRCode = "QL-OFF-1";
  nlohmann::json payload = {{"client_id", p.ID}, {"event_id", "ev1"}, {"qr_code", p.QRCode}, {"name", "Rui Alves"}};
  ASSERT_TRUE(store_->CreateRegistration(p, "end-1", payload.dump()));
  ASSERT_TRUE(store_->CheckIn(p, "end-1", nullptr));
  cloud_->AddScript("POST", "/api/v1/sync/self-register", {std::nullopt, {}, fake::Fault::kDrop});
  ASSERT_FALSE(syncer_->Cycle({}, false));
  EXPECT_EQ(Stats().PendingRegistrations, 1);
  // The check-in of a participant registered offline is held back until its registration is
  // confirmed.
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/checkin"), 0u);  // held back with its registration

  ASSERT_TRUE(syncer_->Cycle({}, false));
  EXPECT_EQ(Stats().PendingRegistrations, 0);
  EXPECT_EQ(Stats().PendingSync, 0);
  EXPECT_EQ(cloud_->Registrations().size(), 1u);
  auto stored = cloud_->Checkins();
  ASSERT_EQ(stored.size(), 1u);
  // The uploaded check-in names the participant by the id the cloud gave the registration, not by
  // the local client id.
  EXPECT_EQ(stored.begin()->second.entry["participant_id"], cloud_->Registrations().at("offline-1")["id"]);
}

}  // namespace
}  // namespace cloud::testing
