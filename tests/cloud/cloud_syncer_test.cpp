// The synchroniser's loop, cycle, state, token refresh and lifecycle against the fake cloud.
#include <atomic>

#include <gmock/gmock.h>

#include "cloud/errors.h"
#include "cloud/stored_credentials.h"
#include "common/log.h"
#include "sync_harness.h"

namespace cloud::testing {
namespace {

class SyncerTest : public SyncHarness {};

TEST_F(SyncerTest, SyncNowBeforePairingTouchesNoNetwork) {
  syncer_->UseCredentials({});
  auto r = syncer_->SyncNow({}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "totem ainda não foi pareado com um evento");
  syncer_->UseCredentials({"end-1", "ten-1", "", token_});
  EXPECT_FALSE(syncer_->SyncNow({}, false));
  EXPECT_TRUE(cloud_->Requests().empty());
}

TEST_F(SyncerTest, CleanCycleReportsPresenceAndUploads) {
  AddParticipants(2);
  CheckIn("p0");
  // A printer name with bytes that are not UTF-8 (as a device may report it) must not fail the ping.
  syncer_->SetReport("1.2.3", [](std::stop_token, std::chrono::steady_clock::time_point) {
    return nlohmann::json{{"ready", true}, {"name", std::string("Zebra \xff\xfe")}};
  });
  auto r = syncer_->SyncNow({}, false);
  ASSERT_TRUE(r) << r.error().Text();

  auto pings = cloud_->Requests("POST", "/api/v1/sync/ping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].Bearer(), token_);
  nlohmann::json body = pings[0].Json();
  EXPECT_EQ(body["endpoint_id"], "end-1");
  EXPECT_EQ(body["tenant_id"], "ten-1");
  EXPECT_EQ(body["status"], "ONLINE");
  EXPECT_FALSE(body["hostname"].get<std::string>().empty());
  // Local wall-clock time to the second with its offset ("Z" for UTC), no fraction.
  EXPECT_THAT(body["local_time"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})"));
  EXPECT_EQ(body["agent_version"], "1.2.3");
  EXPECT_EQ(body["printer"], (nlohmann::json{{"ready", true}, {"name", "Zebra \uFFFD\uFFFD"}}));
  EXPECT_EQ(body["link"]["url"], cloud_->URL());
  EXPECT_EQ(body["link"]["health_ok"], true);
  EXPECT_GE(body["link"]["latency_ms"].get<int>(), 1);
  // The health probe goes before the ping.
  auto all = cloud_->Requests();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].path, "/health");

  State s = syncer_->GetState();
  EXPECT_TRUE(s.Online);
  EXPECT_TRUE(s.LastSuccessAt.has_value());
  EXPECT_EQ(s.ConsecutiveFailures, 0);
  EXPECT_EQ(s.TotalPushed, 1);
  EXPECT_EQ(Stats().PendingSync, 0);
}

TEST_F(SyncerTest, FailedPingStillUploadsAndCountsAsFailure) {
  AddParticipants(1);
  CheckIn("p0");
  cloud_->AddScript("POST", "/api/v1/sync/ping", {fake::Reply::Error(500, "boom")});
  auto r = syncer_->Cycle({}, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("ping: erro da API central (HTTP 500)")) << r.error().Text();
  State s = syncer_->GetState();
  EXPECT_FALSE(s.Online);
  EXPECT_EQ(s.ConsecutiveFailures, 1);
  EXPECT_EQ(s.LastError, r.error().Text());
  EXPECT_FALSE(s.Unauthorized);
  EXPECT_EQ(Stats().PendingSync, 0);
  ASSERT_TRUE(syncer_->Cycle({}, false));
  EXPECT_EQ(syncer_->GetState().ConsecutiveFailures, 0);
  EXPECT_TRUE(syncer_->GetState().LastError.empty());
}

TEST_F(SyncerTest, UnauthorizedEverywhereKeepsTheLoopRunning) {
  AddParticipants(1);
  CheckIn("p0");
  cloud_->Revoke(token_);
  syncer_->Start(Creds());
  ASSERT_TRUE(WaitUntil([&] { return syncer_->GetState().ConsecutiveFailures >= 3; }));
  State s = syncer_->GetState();
  EXPECT_TRUE(s.Running);
  EXPECT_TRUE(s.Unauthorized);
  EXPECT_NE(s.LastError.find("ping: " + ErrUnauthorized.Text() + " (HTTP 401)"), std::string::npos) << s.LastError;
  EXPECT_EQ(s.LastError.find(token_), std::string::npos);
  EXPECT_EQ(Stats().PendingSync, 1);

  // Pairing again restarts with new credentials; the next clean cycle clears the flag.
  token_ = cloud_->IssueToken(std::chrono::hours(24 * 30));
  syncer_->Start(Creds());
  ASSERT_TRUE(WaitUntil([&] { return !syncer_->GetState().Unauthorized && Stats().PendingSync == 0; }));
  EXPECT_TRUE(syncer_->GetState().Running);
  syncer_->Stop();
  EXPECT_FALSE(syncer_->GetState().Running);
}

TEST_F(SyncerTest, TokenNearExpiryIsRefreshedAndUsedByEveryLaterCall) {
  token_ = cloud_->IssueToken(std::chrono::hours(23));
  syncer_->UseCredentials(Creds());
  ASSERT_TRUE(syncer_->Cycle({}, false));
  auto refreshes = cloud_->Requests("POST", "/api/v1/sync/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].Bearer(), token_);
  std::string fresh = syncer_->CurrentCreds().Token;
  EXPECT_NE(fresh, token_);
  EXPECT_EQ(store_->GetConfig("token").value_or(""), fresh);
  EXPECT_FALSE(cloud_->TokenValid(token_));  // the fake revokes the old one

  AddParticipants(1);
  CheckIn("p0");
  ASSERT_TRUE(syncer_->Cycle({}, false));
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/refresh"), 1u);  // 30 days left: no refresh
  for (const auto& r : cloud_->Requests()) {
    if (r.path != "/health" && r.path != "/api/v1/sync/refresh") {
      EXPECT_EQ(r.Bearer(), fresh) << r.path;
    }
  }
  EXPECT_EQ(cloud_->Checkins().size(), 1u);
}

TEST_F(SyncerTest, TokenWithoutExpiryIsNeverRefreshedAndAFailedRefreshIsRetried) {
  syncer_->UseCredentials({"end-1", "ten-1", "ev1", "opaque-token"});
  cloud_->AcceptToken("opaque-token", std::chrono::hours(1));
  ASSERT_TRUE(syncer_->Cycle({}, false));
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/refresh"), 0u);

  token_ = cloud_->IssueToken(std::chrono::hours(1));
  syncer_->UseCredentials(Creds());
  // Answers without a usable token, members of the wrong type among them: each fails this cycle
  // only, and the next refresh is tried again.
  const nlohmann::json bad[] = {
      {{"success", true}, {"data", nlohmann::json::object()}},
      {{"success", 1}, {"data", {{"token", "x.y.z"}}}},
      {{"success", "true"}, {"data", {{"token", "x.y.z"}}}},
      {{"success", nullptr}, {"data", {{"token", "x.y.z"}}}},
      {{"success", {{"ok", true}}}, {"data", {{"token", "x.y.z"}}}},
      {{"success", true}, {"data", {{"token", 5}}}},
      {{"success", true}, {"data", "x.y.z"}},
  };
  for (const auto& answer : bad) {
    cloud_->AddScript("POST", "/api/v1/sync/refresh", {fake::Reply::JSON(answer)});
    auto r = syncer_->Cycle({}, false);
    ASSERT_FALSE(r) << answer;
    EXPECT_EQ(r.error().Text(), "renovação do token: resposta de renovação inválida") << answer;
  }
  EXPECT_EQ(syncer_->CurrentCreds().Token, token_);
  ASSERT_TRUE(syncer_->Cycle({}, false));
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/refresh"), std::size(bad) + 1);
}

TEST_F(SyncerTest, RefreshedTokenIsAdoptedEvenWhenItCannotBeSaved) {
  token_ = cloud_->IssueToken(std::chrono::hours(1));
  syncer_->UseCredentials(Creds());
  store_->Close();  // every write fails from here on
  auto r = syncer_->Cycle({}, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("renovação do token: não foi possível gravar o novo token: "))
      << r.error().Text();
  std::string fresh = syncer_->CurrentCreds().Token;
  EXPECT_NE(fresh, token_);
  // The old token is revoked at the cloud, yet the ping of the same cycle got through.
  EXPECT_TRUE(syncer_->GetState().Online);
  auto pings = cloud_->Requests("POST", "/api/v1/sync/ping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].Bearer(), fresh);
}

TEST_F(SyncerTest, NudgesNeverPostponeTheTimedCycle) {
  syncer_->Start(Creds());
  ASSERT_TRUE(cloud_->WaitForCount("POST", "/api/v1/sync/ping", 1, 30s));
  // A check-in every 40 ms (far more often than the 150 ms interval) for 2 s: were every nudge
  // to restart the wait, the first ping would be the only one.
  auto until = std::chrono::steady_clock::now() + 2000ms;
  while (std::chrono::steady_clock::now() < until) {
    syncer_->Trigger();
    std::this_thread::sleep_for(40ms);
  }
  syncer_->Stop();
  // About 13 expected; one would mean every nudge restarted the wait.
  EXPECT_GE(cloud_->Count("POST", "/api/v1/sync/ping"), 3u);
}

TEST_F(SyncerTest, PushNudgesQueueOneMorePushAndPullNudgesCoalesce) {
  Options o = FastOptions();
  o.timing.Interval = 30s;  // no timed cycle during the test
  o.timing.MaxBackoff = 60s;
  o.timing.PendingBackoffCap = 60s;
  // Long delays: the nudges sent 50 ms apart must land inside them even on a busy machine.
  o.timing.TriggerDelay = 1500ms;
  o.timing.PullDelay = 1500ms;
  MakeSyncer(o);
  std::atomic<int> pulls{0};
  syncer_->SetPullStep([&](std::stop_token, bool, const Credentials&) -> common::Result<int64_t> {
    ++pulls;
    return int64_t{0};
  });
  AddParticipants(1);
  CheckIn("p0");
  // The cloud refuses every batch, so each push sends one request.
  cloud_->AddScript("POST", "/api/v1/sync/checkin", {fake::Reply::Error(200, "recusado"), {}, {}, -1});
  syncer_->Start(Creds());
  ASSERT_TRUE(WaitUntil([&] { return pulls.load() == 1; }));  // the first cycle
  ASSERT_TRUE(cloud_->WaitForCount("POST", "/api/v1/sync/checkin", 1, 30s));

  syncer_->Trigger();
  std::this_thread::sleep_for(50ms);
  syncer_->Trigger();  // arrives during the delay: one more push afterwards
  ASSERT_TRUE(cloud_->WaitForCount("POST", "/api/v1/sync/checkin", 3, 30s));

  syncer_->TriggerPull();
  std::this_thread::sleep_for(50ms);
  syncer_->TriggerPull();
  syncer_->TriggerPull();
  ASSERT_TRUE(WaitUntil([&] { return pulls.load() >= 2; }));
  std::this_thread::sleep_for(2000ms);  // longer than a pull delay: a third pull would show
  syncer_->Stop();
  EXPECT_EQ(pulls.load(), 2);
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/checkin"), 3u);
}

TEST_F(SyncerTest, StopDuringAStalledRequestReturnsPromptly) {
  cloud_->AddScript("POST", "/api/v1/sync/ping", {std::nullopt, 30s, fake::Fault::kNone, -1});
  syncer_->Start(Creds());
  ASSERT_TRUE(cloud_->WaitForCount("POST", "/api/v1/sync/ping", 1, 30s));
  std::this_thread::sleep_for(100ms);
  auto t0 = std::chrono::steady_clock::now();
  syncer_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // the answer would take 30 s
  EXPECT_FALSE(syncer_->GetState().Running);
}

TEST_F(SyncerTest, StopWithoutStartReturnsAtOnce) {
  auto t0 = std::chrono::steady_clock::now();
  syncer_->Stop();
  syncer_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // nothing to wait for
}

TEST_F(SyncerTest, StartLogsAndRunsTheLiveStreamUnderItsOwnContext) {
  common::LogCapture log;
  // The streams are not waited for by Stop, so what they touch must outlive this test body.
  struct Seen {
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
  };
  auto seen = std::make_shared<Seen>();
  syncer_->SetLiveStream([seen](std::stop_token stop, Credentials c) {
    EXPECT_EQ(c.EventID, "ev1");
    ++seen->started;
    while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
    ++seen->stopped;
  });
  syncer_->Start(Creds());
  EXPECT_TRUE(log.Contains("[Sync] Daemon iniciado (evento ev1, endpoint end-1, intervalo 150ms)."));
  ASSERT_TRUE(WaitUntil([&] { return seen->started.load() == 1; }));
  syncer_->Start(Creds());  // a restart stops the old run first
  ASSERT_TRUE(WaitUntil([&] { return seen->stopped.load() == 1 && seen->started.load() == 2; }));
  syncer_->Stop();
  ASSERT_TRUE(WaitUntil([&] { return seen->stopped.load() == 2; }));
}

TEST_F(SyncerTest, CallbacksRaisedByAPullRunAfterTheCycleReleasesItsLock) {
  std::atomic<int> calls{0};
  std::atomic<bool> nested_ok{false};
  syncer_->SetPullStep([&](std::stop_token, bool, const Credentials&) -> common::Result<int64_t> {
    syncer_->NotifyParticipants();
    syncer_->NotifyKioskConfig("{}");
    return int64_t{3};
  });
  syncer_->OnParticipants([&] {
    // Were the cycle's lock still held, a cycle started from here would never begin.
    if (calls++ == 0) nested_ok = syncer_->SyncNow({}, false).has_value();
  });
  std::string cfg;
  syncer_->OnKioskConfig([&](const std::string& c) { cfg = c; });
  ASSERT_TRUE(syncer_->SyncNow({}, false));
  EXPECT_TRUE(nested_ok.load());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(cfg, "{}");
  EXPECT_EQ(syncer_->GetState().LastPulled, 3);
}

TEST_F(SyncerTest, RediscoveryAfterTheSecondFailureAtMostOncePerPeriod) {
  std::string url = cloud_->URL();
  cloud_->Stop();
  std::atomic<int> hooks{0};
  syncer_->SetRediscover([&](std::stop_token) {
    ++hooks;
    return true;
  });
  syncer_->Start(Creds());
  ASSERT_TRUE(WaitUntil([&] { return syncer_->GetState().ConsecutiveFailures >= 4; }));
  syncer_->Stop();
  EXPECT_EQ(hooks.load(), 1);
  EXPECT_TRUE(syncer_->GetState().LastError.starts_with("ping: sem conexão com a nuvem: "))
      << syncer_->GetState().LastError;
}

TEST_F(SyncerTest, SetCloudURLNeedsAnHTTPSchemeAndIsSaved) {
  syncer_->SetCloudURL("ftp://x");
  EXPECT_EQ(syncer_->CloudURL(), cloud_->URL());
  // Each spelling of a cloud is used and stored in one form.
  for (const char* spelling : {" http://127.0.0.1:9/ ", "HTTP://127.0.0.1:9/../", "http://127.0.0.1:9/a/..//"}) {
    syncer_->SetCloudURL(spelling);
    EXPECT_EQ(syncer_->CloudURL(), "http://127.0.0.1:9") << spelling;
    EXPECT_EQ(store_->GetConfig("central_url").value_or(""), "http://127.0.0.1:9") << spelling;
  }
  syncer_->SetCloudURL("https://Nuvem.Exemplo:443/api/");
  EXPECT_EQ(syncer_->CloudURL(), "https://nuvem.exemplo/api");
}

TEST_F(SyncerTest, StoredCredentialsDecideWhetherTheSyncerStarts) {
  EXPECT_FALSE(IsPaired(StoredCredentials(*store_)));
  ASSERT_TRUE(store_->SaveConfig("token", "t"));
  ASSERT_TRUE(store_->SaveConfig("endpoint_id", "e"));
  EXPECT_FALSE(IsPaired(StoredCredentials(*store_)));
  ASSERT_TRUE(store_->SaveConfig("event_id", "ev"));
  Credentials c = StoredCredentials(*store_);
  EXPECT_TRUE(IsPaired(c));  // the tenant may be empty
  EXPECT_EQ(c.Token, "t");
  EXPECT_EQ(c.EndpointID, "e");
  EXPECT_EQ(c.EventID, "ev");
  EXPECT_EQ(c.TenantID, "");
}

}  // namespace
}  // namespace cloud::testing
