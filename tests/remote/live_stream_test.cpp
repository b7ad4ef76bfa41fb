// The cloud's live event stream inside one process: the real synchroniser (its loop, manifest
// pull and stream thread), client and store file against the fake cloud's event stream, with the
// local API relaying what the kiosk page would see on /api/v1/live.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <thread>

#include "api/server.h"
#include "cloud/client.h"
#include "cloud/cloud_trust.h"
#include "cloud/http_transfer.h"
#include "cloud/live_stream.h"
#include "cloud/manifest_pull.h"
#include "cloud/syncer.h"
#include "common/log.h"
#include "db/store.h"
#include "fake_cloud.h"
#include "fake_cloud_live.h"
#include "fake_cloud_manifest.h"
#include "http/test_client.h"
#include "printer/print_queue.h"
#include "printer/printer_manager.h"
#include "printer/tcp_sender.h"
#include "process.h"
#include "sync_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kKey = "live-test-agent-key-0123";
const std::string kManifest = "/api/v1/events/ev1/manifest";
const std::string kMap = "/api/v1/events/ev1/kiosk-map";

bool Eventually(const std::function<bool()>& cond) { return cloud::testing::WaitUntil(cond, 15s); }

cloud::Options LiveOptions() {
  cloud::Options o = cloud::testing::FastOptions();
  auto& t = o.timing;
  t.Interval = std::chrono::hours(1);  // only the first cycle is timed: later pulls are nudges
  t.PullDelay = 20ms;
  t.LiveBackoffStart = 40ms;
  t.LiveBackoffMax = 600ms;
  t.LiveIdle = 2s;  // well above a slow first answer of the fake under the sanitizers
  t.LiveWatchEvery = 200ms;
  t.LiveNoCredsWait = 100ms;
  t.LiveReconnectWait = 100ms;
  return o;
}

// Accepts connections and never answers them (a cloud that hangs before its headers); counts.
class MutePeer {
 public:
  MutePeer() {
    fd_ = testsupport::ListenLoopback(port_);
    // Accepts at once and reads nothing: a request is told apart later, from what waits in its socket,
    // so a slow request never delays the stamp of the next connection.
    thread_ = std::thread([this] {
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        auto at = Clock::now();
        std::lock_guard lock(mu_);
        held_.push_back({c, at, std::nullopt});
      }
    });
  }
  ~MutePeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (const auto& h : held_) ::close(h.fd);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // When each stream request was accepted. Only the stream's requests count (the synchroniser's cycle
  // calls here too).
  std::vector<Clock::time_point> Accepted() {
    std::lock_guard lock(mu_);
    std::vector<Clock::time_point> out;
    for (auto& h : held_) {
      if (!h.stream) {
        char buf[64] = {0};
        if (::recv(h.fd, buf, sizeof buf - 1, MSG_PEEK | MSG_DONTWAIT) > 0)
          h.stream = std::string_view(buf).starts_with("GET /api/v1/events/ev1/live?");
      }
      if (h.stream.value_or(false)) out.push_back(h.at);
    }
    return out;
  }

 private:
  struct Held {
    int fd;
    Clock::time_point at;
    std::optional<bool> stream;  // unknown until its request line is there
  };
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Held> held_;  // guarded by mu_
};

class LiveTest : public cloud::testing::SyncHarness {
 protected:
  void SetUp() override {
    SyncHarness::SetUp();
    manifest_ = std::make_unique<fake::ManifestCloud>(*cloud_, "ev1");
    live_ = std::make_unique<fake::LiveCloud>(*cloud_);
    live_->SetKeepAlive(100ms);
    // The first exchange of a process sets up the HTTP library (slow under the sanitizers).
    (void)client_->Do({}, "GET", "/health", "", std::nullopt, 30s);
    UseOptions(LiveOptions());
    manifest_->Put({{"id", "m1"}, {"event_id", "ev1"}, {"name", "Pessoa da Nuvem"}, {"qr_code", "QR-m1"}});
  }
  // The fakes' routes point into the objects below: the cloud stops before they go.
  void TearDown() override {
    if (server_) {
      (void)server_->Shutdown(Clock::now() + 2s);
      serving_.join();
    }
    if (syncer_) syncer_->Stop();
    server_.reset();
    queue_.reset();
    SyncHarness::TearDown();
  }


  // A new synchroniser with its stream, before it starts.
  void UseOptions(cloud::Options o) {
    MakeSyncer(std::move(o));
    cloud::InstallLiveStream(*syncer_, cloud::InstallManifestPull(*syncer_));
  }

  // Starts paired; returns once the stream is open and the pulls it caused are done. Then the
  // kiosk holds p0..p7 of its own: the cloud does not list them, so no later (incremental) pull
  // brings back one that an event deleted.
  void StartPaired() {
    syncer_->Start(Creds());
    ASSERT_TRUE(live_->WaitForStreams(1, 1, 10s));
    ASSERT_TRUE(Eventually([&] { return store_->GetParticipant("m1").has_value(); }));
    // The first pull lists the whole event and removes what the list leaves out once its pages are
    // stored, so the kiosk's own participants come only after it ends: its last step saves the
    // cloud's clock.
    ASSERT_TRUE(Eventually([&] { return !store_->GetConfig("manifest_server_time").value_or("").empty(); }));
    SettlePulls();
    AddParticipants(8);
  }
  // Waits until no pull has started for a while (nudges are 20 ms from their pull).
  void SettlePulls() { cloud::testing::SettleCount([this] { return Pulls(); }); }
  size_t Pulls() const { return cloud_->Count("GET", kManifest); }
  // The stream connections the fake accepted, oldest first.
  std::vector<fake::LiveCloud::Connection> Answered() const {
    std::vector<fake::LiveCloud::Connection> out;
    for (auto& c : live_->Connections())
      if (c.status == 200) out.push_back(c);
    return out;
  }
  size_t Streams() const { return Answered().size(); }

  // The local API with its event stream open, as the kiosk page has it.
  http::testing::RawClient& Page() {
    if (!page_) {
      printers_ = printer::NewManager("Zebra");
      queue_ = printer::NewQueue(*store_, sender_, *printers_);
      api::Deps d;
      d.Store = store_.get();
      d.Queue = queue_.get();
      d.Printers = printers_.get();
      d.Syncer = syncer_.get();
      d.AgentKey = kKey;
      d.Version = "9.9.9";
      auto s = api::Server::New(std::move(d));
      EXPECT_TRUE(s);
      server_ = std::move(*s);
      auto port = server_->Listen("127.0.0.1:0");
      EXPECT_TRUE(port);
      serving_ = std::thread([this] { (void)server_->Serve(); });
      page_ = std::make_unique<http::testing::RawClient>(*port);
      page_->Send("GET /api/v1/live?agent_key=" + std::string(kKey) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                  std::to_string(*port) + "\r\n\r\n");
      page_->ReadUntil("event: connected", 5s);
    }
    return *page_;
  }
  bool PageGot(const std::string& needle, std::chrono::milliseconds t = 5s) {
    return Page().ReadUntil(needle, t).find(needle) != std::string::npos;
  }

  std::string Config(const char* key) { return store_->GetConfig(key).value_or("<erro>"); }

  std::unique_ptr<fake::ManifestCloud> manifest_;
  std::unique_ptr<fake::LiveCloud> live_;
  printer::TCPSender sender_;
  std::unique_ptr<printer::Manager> printers_;
  std::unique_ptr<printer::Queue> queue_;
  std::unique_ptr<api::Server> server_;
  std::thread serving_;
  std::unique_ptr<http::testing::RawClient> page_;
};

TEST_F(LiveTest, ConnectsWithTheTokenInQueryAndHeaderAndNudgesOnePull) {
  common::LogCapture log;
  size_t before = 0;
  syncer_->Start(Creds());
  ASSERT_TRUE(live_->WaitForStreams(1, 1, 10s));
  ASSERT_TRUE(Eventually([&] { return log.Contains("[Sync] ⚡ Stream em tempo real conectado com a nuvem (" + cloud_->URL() + ", evento ev1)"); }));
  // The start's cycle and the connection's nudge, and no more.
  ASSERT_TRUE(Eventually([&] { return Pulls() >= 2; }));
  SettlePulls();
  before = Pulls();
  EXPECT_EQ(before, 2u) << "the start's cycle and the connection's nudge";
  auto c = live_->Connections().at(0);
  EXPECT_EQ(c.event_id, "ev1");
  EXPECT_EQ(c.query_token, token_);
  EXPECT_EQ(c.bearer, token_);
  EXPECT_EQ(c.accept, "text/event-stream");
  EXPECT_EQ(c.cache_control, "no-cache");
  // Keep-alives hold the connection well past the idle limit.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(live_->Connections().size(), 1u);
  EXPECT_EQ(Pulls(), before);
}

TEST_F(LiveTest, EachEventDoesWhatItSays) {
  manifest_->SetMap(R"({"areas":[1]})");
  manifest_->SetPicture("logo.png", {200, "image/png", std::string("\x89PNG\r\n\x1a\n", 8) + "dados"});
  StartPaired();
  manifest_->SetMap(R"({"areas":[2]})");
  Page();
  struct Case {
    const char* name;
    const char* event;
    std::string data;
    bool logged;
    bool nudge;
    std::function<bool()> effect;  // waited for; null: nothing to see
    const char* relayed;           // what /api/v1/live carries, or null
  };
  const std::string cfg = R"({"behavior":{"totem_mode":"staff"},"brand":{"logo_url":"/api/v1/public/media/logo.png"}})";
  const std::vector<Case> cases = {
      {"connected", "connected", "{}", false, false, nullptr, nullptr},
      {"check-in, kiosk not named", "checkin_created", "{}", false, true, nullptr, nullptr},
      {"check-in elsewhere", "checkin_created", R"({"event_id":"ev1","endpoint_id":"end-2"})", false, true, nullptr,
       nullptr},
      {"own check-in", "checkin_created", R"({"event_id":"ev1","endpoint_id":"end-1","client_id":"c1"})", false, false,
       nullptr, nullptr},
      {"own check-in, no event named", "checkin_created", R"({"endpoint_id":"end-1"})", false, false, nullptr, nullptr},
      {"own endpoint in another event", "checkin_created", R"({"event_id":"ev2","endpoint_id":"end-1"})", false, true,
       nullptr, nullptr},
      {"check-in, endpoint not text", "checkin_created", R"({"endpoint_id":1})", false, true, nullptr, nullptr},
      {"check-in, not JSON", "checkin_created", "{end-1", false, true, nullptr, nullptr},
      {"participants changed", "participants_changed", "{}", false, true, nullptr, nullptr},
      {"template", "template_updated", "{}", true, true, nullptr, nullptr},
      {"created", "participant_created", "{}", true, true, nullptr, nullptr},
      {"updated", "participant_updated", "{}", true, true, nullptr, nullptr},
      {"imported", "participants_imported", "{}", true, true, nullptr, nullptr},
      {"map", "map_updated", "{}", true, false, [&] { return Config("kiosk_map") == R"({"areas":[2]})"; },
       "event: map_updated"},
      {"deleted", "participant_deleted", R"({"event_id":"ev1","participant_id":"p1"})", true, true,
       [&] { return !store_->GetParticipant("p1").has_value(); }, "event: participants_updated"},
      {"deleted, no event named", "participant_deleted", R"({"participant_id":"p2"})", true, true,
       [&] { return !store_->GetParticipant("p2").has_value(); }, nullptr},
      {"deleted in another event", "participant_deleted", R"({"event_id":"ev2","participant_id":"p3"})", true, true,
       nullptr, nullptr},
      {"deleted without id", "participant_deleted", R"({"event_id":"ev1"})", true, true, nullptr, nullptr},
      {"deleted, not JSON", "participant_deleted", "{p4", true, true, nullptr, nullptr},
      {"deleted, id not text", "participant_deleted", R"({"participant_id":4})", true, true, nullptr, nullptr},
      {"configuration", "kiosk_config_updated", R"({"event_id":"other","kiosk_config":)" + cfg + "}", true, false,
       [&] { return Config("kiosk_config").find("data:image/png;base64,") != std::string::npos; },
       "event: kiosk_config_updated"},
      {"configuration null", "kiosk_config_updated", R"({"kiosk_config":null})", true, false, nullptr, nullptr},
      {"configuration absent", "kiosk_config_updated", R"({"event_id":"ev1"})", true, false, nullptr, nullptr},
      {"configuration not JSON", "kiosk_config_updated", "nada", true, false, nullptr, nullptr},
      {"unknown", "surprise_event", "{}", true, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::LogCapture log;
    size_t pulls = Pulls();
    size_t maps = cloud_->Count("GET", kMap);
    std::string config = Config("kiosk_config");
    store_->SetConfig("kiosk_config_src", "before");
    live_->Push(c.event, c.data);
    const std::string line = std::string("[Sync] ⚡ Notificação em tempo real recebida: ") + c.event;
    if (c.effect) {
      EXPECT_TRUE(Eventually(c.effect));
    }
    if (c.logged) {
      EXPECT_TRUE(Eventually([&] { return log.Contains(line); })) << log.Text();
    }
    if (c.nudge) {
      EXPECT_TRUE(Eventually([&] { return Pulls() == pulls + 1; }));
    }
    if (c.relayed) {
      EXPECT_TRUE(PageGot(c.relayed));
    }
    // Events are handled in order: once a later one is, whatever this one did is done.
    common::LogCapture after;
    live_->Push("fim_do_caso", "{}");
    EXPECT_TRUE(Eventually([&] { return after.Contains("[Sync] ⚡ Notificação em tempo real recebida: fim_do_caso"); }));
    SettlePulls();
    EXPECT_EQ(log.Contains(line), c.logged) << log.Text();
    EXPECT_EQ(Pulls(), pulls + (c.nudge ? 1 : 0));
    EXPECT_EQ(cloud_->Count("GET", kMap), maps + (std::string(c.event) == "map_updated" ? 1 : 0));
    bool stores_config = c.relayed != nullptr && std::string(c.event) == "kiosk_config_updated";
    if (!stores_config) {
      EXPECT_EQ(Config("kiosk_config"), config);
      EXPECT_EQ(Config("kiosk_config_src"), "before");
    } else {
      EXPECT_EQ(Config("kiosk_config_src"), "") << "the next manifest's configuration applies again";
      EXPECT_TRUE(log.Contains("[Sync] ✅ Modo Descanso atualizado em tempo real no SQLite local!"));
      EXPECT_TRUE(PageGot("\"totem_mode\":\"staff\""));
    }
  }
  EXPECT_TRUE(store_->GetParticipant("p3").has_value());
  EXPECT_TRUE(store_->GetParticipant("p4").has_value());
}

TEST_F(LiveTest, FramingOfLines) {
  StartPaired();
  auto del = [](const char* id) { return std::string(R"({"participant_id":")") + id + "\"}"; };
  // CRLF line ends; "event:" without a blank.
  live_->PushRaw("event:participant_deleted\r\ndata: " + del("p1") + "\r\n\r\n");
  // A second data line has no event line of its own.
  live_->PushRaw("event: participant_deleted\ndata: " + del("p2") + "\ndata: " + del("p3") + "\n\n");
  // Blank, id: and retry: lines keep the event name.
  live_->PushRaw("event: participant_deleted\nid: 7\nretry: 10\n\ndata: " + del("p4") + "\n\n");
  // A data line with nothing in it still forgets the name.
  live_->PushRaw("event: participant_deleted\ndata:   \ndata: " + del("p5") + "\n\n");
  // A data line alone.
  live_->PushRaw("data: " + del("p6") + "\n\n");
  live_->PushRaw("event: participant_deleted\ndata: " + del("p7") + "\n\n");
  ASSERT_TRUE(Eventually([&] { return !store_->GetParticipant("p7").has_value(); }));
  for (const auto& [id, gone] : std::vector<std::pair<std::string, bool>>{
           {"p1", true}, {"p2", true}, {"p3", false}, {"p4", true}, {"p5", false}, {"p6", false}}) {
    EXPECT_EQ(!store_->GetParticipant(id).has_value(), gone) << id;
  }
  EXPECT_EQ(live_->Connections().size(), 1u);
}

TEST_F(LiveTest, ALineOverEightMebibytesEndsTheConnection) {
  // No line ends while the nine mebibytes arrive (slowly under the sanitizers on a busy machine):
  // the idle limit stays out of the way, so only the line's length can end the connection.
  auto o = LiveOptions();
  o.timing.LiveIdle = 60s;
  UseOptions(o);
  common::LogCapture log;
  StartPaired();
  live_->PushRaw("event: participant_deleted\ndata: {\"participant_id\":\"p1\",\"pad\":\"" + std::string(9u << 20, 'x') + "\"}\n\n");
  ASSERT_TRUE(live_->WaitForStreams(2, 1, 15s));
  EXPECT_TRUE(log.Contains("[Sync] ⚠️ Stream em tempo real com a nuvem caiu (linha do stream maior que 8 MiB). Reconectando..."))
      << log.Text();
  EXPECT_TRUE(store_->GetParticipant("p1").has_value());
  // The stream works again on the new connection.
  live_->Push("participant_deleted", R"({"participant_id":"p2"})");
  EXPECT_TRUE(Eventually([&] { return !store_->GetParticipant("p2").has_value(); }));
}

TEST_F(LiveTest, RefusedConnectionsBackOffAndTheTokenNeverShows) {
  // A ceiling far above the first wait, so that each step below tells apart from a busy machine's
  // delays (the bounds above the waits are guards of seconds).
  auto o = LiveOptions();
  o.timing.LiveBackoffMax = 1200ms;
  UseOptions(o);
  common::LogCapture log;
  live_->Refuse(401);
  syncer_->Start(Creds());
  ASSERT_TRUE(cloud::testing::WaitUntil([&] { return live_->Connections().size() >= 9; }, 60s));
  auto conns = live_->Connections();
  // Doubling from the first wait, then its ceiling: without one the last two would be 2.6 s and 5.1 s.
  const std::chrono::milliseconds waits[] = {40ms, 80ms, 160ms, 320ms, 640ms, 1200ms, 1200ms, 1200ms};
  for (size_t i = 0; i < std::size(waits); ++i) {
    auto gap = conns[i + 1].at - conns[i].at;
    EXPECT_GE(gap, waits[i]) << i;
    EXPECT_LT(gap, waits[i] + 2500ms) << i;
  }
  // Accepted again: connected, and after an end the back-off starts from the beginning.
  live_->Refuse(0);
  ASSERT_TRUE(live_->WaitForStreams(1, 1, 10s));
  live_->EndAll(false);
  ASSERT_TRUE(live_->WaitForStreams(2, 1, 10s));
  size_t n = live_->Connections().size();  // the next one is the first refused after the end
  live_->Refuse(503);
  live_->EndAll(false);
  ASSERT_TRUE(cloud::testing::WaitUntil([&] { return live_->Connections().size() >= n + 5; }, 60s));
  auto c = live_->Connections();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c[n + i].status, 503);
    EXPECT_GE(c[n + i + 1].at - c[n + i].at, waits[i]) << i;
  }
  // From the first wait: 0.6 s for four steps; from the ceiling it would be 4.8 s.
  EXPECT_LT(c[n + 4].at - c[n].at, 3000ms) << "the first wait again";
  syncer_->Stop();
  EXPECT_FALSE(log.Contains(token_)) << log.Text();
  EXPECT_FALSE(log.Contains(cloud::EscapeQueryValue(token_)));
}

TEST_F(LiveTest, ReconnectsAfterAnEndACutAndSilence) {
  common::LogCapture log;
  StartPaired();
  const struct {
    const char* name;
    std::function<void()> act;
    const char* logged;
  } cases[] = {
      {"end", [&] { live_->EndAll(false); }, "[Sync] ⚠️ Stream em tempo real com a nuvem finalizado ou mudo. Reconectando..."},
      {"cut", [&] { live_->EndAll(true); }, "[Sync] ⚠️ Stream em tempo real com a nuvem caiu ("},
      {"silence", [&] { live_->SetKeepAlive(0ms); }, "[Sync] ⚠️ Stream em tempo real com a nuvem finalizado ou mudo. Reconectando..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::LogCapture one;
    size_t pulls = Pulls();
    size_t streams = Streams();
    auto t0 = Clock::now();
    c.act();
    ASSERT_TRUE(live_->WaitForStreams(streams + 1, 1, 10s));
    auto back = Answered()[streams].at - t0;
    EXPECT_GE(back, 100ms) << "the reconnect wait";
    if (std::string(c.name) == "silence") {
      // The 2 s idle limit counts from the last keep-alive line, which came up to one keep-alive
      // period before t0; a stream without the limit would stay silent until the 20 s guard.
      EXPECT_GE(back, 1500ms) << "the idle limit";
      live_->SetKeepAlive(100ms);
    }
    EXPECT_TRUE(one.Contains(c.logged)) << one.Text();
    EXPECT_TRUE(Eventually([&] { return Pulls() == pulls + 1; })) << "one nudge per connection";
    SettlePulls();
    EXPECT_EQ(Pulls(), pulls + 1);
  }
  EXPECT_FALSE(log.Contains(token_));
}

TEST_F(LiveTest, FollowsAChangeOfCloudURL) {
  StartPaired();
  fake::FakeCloud second;
  fake::ManifestCloud second_manifest(second, "ev1");
  fake::LiveCloud second_live(second);
  second.AcceptToken(token_, std::chrono::hours(1));
  second_live.SetKeepAlive(100ms);
  cloud::NameCloudURL(second.URL(), cloud::NamedBy::kSettings);  // another cloud the kiosk was told of
  auto t0 = Clock::now();
  syncer_->SetCloudURL(second.URL());
  ASSERT_TRUE(second_live.WaitForStreams(1, 1, 20s));
  // The old stream's keep-alives hold it open and the next cycle is an hour away: only the URL
  // watcher (every 200 ms, then the 100 ms reconnect wait) moves it. The bound is a guard.
  EXPECT_LT(Clock::now() - t0, 10s) << "by the URL watcher";
  EXPECT_TRUE(Eventually([&] { return live_->OpenStreams() == 0; }));
  syncer_->Stop();
  second.Stop();
}

TEST_F(LiveTest, AMapDownloadOutlivesTheConnectionItCameOn) {
  manifest_->SetMap(R"({"v":1})");
  StartPaired();
  manifest_->SetMap(R"({"v":2})");
  // The map answers after the idle limit has dropped the (now silent) connection.
  live_->SetKeepAlive(0ms);
  cloud_->AddScript("GET", kMap, {std::nullopt, 3000ms});
  size_t maps = cloud_->Count("GET", kMap);
  live_->Push("map_updated", "{}");
  ASSERT_TRUE(live_->WaitForStreams(2, 1, 10s));
  EXPECT_TRUE(Eventually([&] { return Config("kiosk_map") == R"({"v":2})"; }));
  SettlePulls();
  EXPECT_EQ(cloud_->Count("GET", kMap), maps + 1) << "the download was not cut and fetched again";
}

TEST_F(LiveTest, AStopEndsTheStreamPromptly) {
  StartPaired();
  auto t0 = Clock::now();
  syncer_->Stop();
  // Keep-alives every 100 ms hold the stream open, so only the stop's cancel ends it; the bound is a guard.
  EXPECT_TRUE(cloud::testing::WaitUntil([&] { return live_->OpenStreams() == 0; }, 20s));
  EXPECT_LT(Clock::now() - t0, 10s);
  syncer_.reset();  // joins the stream thread
}

TEST_F(LiveTest, TheIdleLimitAlsoBoundsACloudThatNeverAnswers) {
  MutePeer mute;
  cloud::NameCloudURL(mute.URL(), cloud::NamedBy::kSettings);
  client_->SetBaseURL(mute.URL());
  syncer_->Start(Creds());
  ASSERT_TRUE(cloud::testing::WaitUntil([&] { return mute.Accepted().size() >= 2; }, 30s));
  auto at = mute.Accepted();
  // A stream has no overall time-out: without the idle limit the first request would hang for good.
  // The idle limit (2 s) is armed before the request goes out, and the peer stamps its accept later
  // than the connection by as much as a busy machine delays a thread; any other end would come at once
  // (a refused request) or after 20 s (the request time-outs).
  EXPECT_GE(at[1] - at[0], 1500ms) << "the idle limit";
  EXPECT_LT(at[1] - at[0], 12s) << "a guard";
  syncer_->Stop();
}

}  // namespace
