// The start-up cloud URL choice and the node manager over the real store, client and
// synchroniser, against fake relay nodes on their own loopback addresses.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "cloud/client.h"
#include "cloud/cloud_trust.h"
#include "cloud/known_pops.h"
#include "cloud/node_registry.h"
#include "cloud/syncer.h"
#include "cloud_url.h"
#include "common/log.h"
#include "db/store.h"
#include "fake_cloud_nodes.h"
#include "node_manager.h"
#include "process.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// Nothing listens on the free port, so a connection to it is refused rather than left waiting.
std::string DeadURL() { return "http://127.0.0.1:" + std::to_string(testsupport::FreePort()); }

// Polls the predicate every 5 ms until it holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s) {
  return testsupport::WaitFor(pred, timeout, 5ms);
}

class NodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The known node list is process-wide, so it is emptied in SetUp and again in TearDown to keep
    // tests from seeing each other's nodes.
    cloud::SetKnownPoPs({});
    // The operator's node directory, named as the operator names a cloud; it answers its own
    // health as down, so that only the nodes it lists rank.
    cloud::NameCloudURL(directoryCloud_.URL(), cloud::NamedBy::kSettings);
    directoryCloud_.SetHealthBody(R"({"status":"unhealthy"})");
    auto s = db::InitLocalDB(dir_ / "agent.db");
    ASSERT_TRUE(s) << s.error().Text();
    // TearDown checks store_ because an ASSERT failure above leaves it null.
    store_ = std::move(*s);
  }
  void TearDown() override {
    cloud::SetKnownPoPs({});
    if (store_) store_->Close();
  }

  // Settings of a machine whose only anchor is the operator's directory, with no seed or
  // development cloud, and short pauses. The peers here answer at once or refuse the connection, so
  // the limits on waiting for them are long: a sanitizer build on busy cores may take seconds to
  // answer, which must not read as a node that is down.
  CloudSettings Settings() {
    // Starts from default settings and keeps only the operator's directory as an anchor, clearing
    // the local clouds.
    CloudSettings s;
    s.anchors = {directoryCloud_.URL()};
    s.localClouds = {};
    s.timing.StartDiscovery = 30s;
    s.timing.Failover = 30s;
    s.timing.Maintain = 30s;
    s.timing.ProbeTimeout = 30s;
    // Maintenance wakes after 50 ms and then every 150 ms, so the periodic tests see several
    // checks within a second.
    s.timing.MaintainFirst = 50ms;
    s.timing.MaintainEvery = 150ms;
    return s;
  }

  // The nodes known from before and listed by the operator's directory.
  void StoreNodes(const std::vector<fake::FakeNode*>& nodes) {
    // The stored list and the directory's list are the same JSON array, so either source yields
    // the same nodes.
    nlohmann::json list = nlohmann::json::array();
    for (auto* n : nodes) list.push_back(n->Entry());
    ASSERT_TRUE(store_->SaveConfig("pop_list", list.dump()));
    directory_.Set(list);
  }
  // A missing key reads as "", the same as a cleared one.
  std::string Saved() { return store_->GetConfig("central_url").value_or(""); }

  testsupport::TempDir dir_;
  std::unique_ptr<db::LocalStore> store_;
  fake::FakeCloud directoryCloud_{0, "127.0.0.1"};
  // Declared after directoryCloud_, which it is built on. Members are constructed in declaration
  // order, so that order must stay.
  fake::NodeDirectory directory_{directoryCloud_};
};

// ---- the start-up choice ----

struct Source {
  enum Kind { kFlag, kCentralEnv, kCloudEnv, kCentralOverCloudEnv, kSaved, kBuild, kDefault } kind;
  const char* name;
  const char* offline_source;
  bool forced;
  bool saved_offline;  // written as central_url even when nothing answers
};

// For every source, a healthy URL is reported as auto-discovered and saved. An unreachable one
// keeps the source's offline label.
TEST_F(NodesTest, ChoiceOfTheCloudURLWhenDiscoveryFindsNothing) {
  fake::FakeCloud cloud(0, "127.0.0.1");
  const Source sources[] = {
      {Source::kFlag, "-central on the command line", "flag -central (offline no boot)", true, false},
      {Source::kCentralEnv, "CENTRAL_API_URL", "variável de ambiente (offline no boot)", true, false},
      {Source::kCloudEnv, "QUILLORA_CLOUD_URL", "variável de ambiente (offline no boot)", true, false},
      {Source::kCentralOverCloudEnv, "CENTRAL_API_URL over QUILLORA_CLOUD_URL", "variável de ambiente (offline no boot)",
       true, false},
      {Source::kSaved, "saved central_url", "configuração salva no SQLite (offline no boot)", false, false},
      {Source::kBuild, "build default", "DefaultCloudURL do binário (offline no boot)", false, true},
      {Source::kDefault, "-central default", "padrão local (aguardando pareamento/rede)", false, false},
  };
  for (const auto& src : sources) {
    for (bool healthy : {true, false}) {
      SCOPED_TRACE(std::string(src.name) + (healthy ? ", healthy" : ", unreachable"));
      // Cleared on each pass so that one pass's saved URL does not leak into the next.
      ASSERT_TRUE(store_->SaveConfig("central_url", ""));
      std::string url = healthy ? cloud.URL() : DeadURL();
      CloudSettings s = Settings();
      AgentConfig cfg;
      // Dead by default, so the default never competes with the source under test.
      cfg.centralURL = DeadURL();  // the -central default when the flag is not given
      switch (src.kind) {
        case Source::kFlag:
          // The spaces and trailing "/" are added on purpose. The expectation that c.url equals
          // url shows both are stripped.
          cfg.centralURL = "  " + url + "/ ";
          cfg.centralFlagSet = true;
          break;
        case Source::kCentralEnv:
          s.centralEnv = url + "/";
          break;
        case Source::kCloudEnv:
          s.cloudEnv = url;
          break;
        case Source::kCentralOverCloudEnv:
          s.centralEnv = url;
          // The other variable is given the opposite health. If it were consulted, the outcome
          // would change.
          s.cloudEnv = healthy ? DeadURL() : cloud.URL();  // never tried
          break;
        case Source::kSaved:
          ASSERT_TRUE(store_->SaveConfig("central_url", url + "/"));
          break;
        case Source::kBuild:
          s.buildURL = url;
          break;
        case Source::kDefault:
          cfg.centralURL = url;
          break;
      }
      CloudChoice c = ResolveCloudURL({}, *store_, cfg, s);
      EXPECT_EQ(c.url, url);
      if (healthy) {
        EXPECT_TRUE(std::regex_match(c.source, std::regex(R"(auto-descoberto \([0-9.]+m?s\))"))) << c.source;
        EXPECT_EQ(Saved(), url);
      } else {
        EXPECT_EQ(c.source, src.offline_source);
        // Worked values when unreachable: the build default writes url. A saved URL keeps its
        // original "url/" spelling. Every other source leaves central_url empty.
        EXPECT_EQ(Saved(), src.saved_offline ? url : (src.kind == Source::kSaved ? url + "/" : ""));
      }
      // Only the command-line flag and the environment variables force the URL.
      EXPECT_EQ(c.forced, src.forced);
    }
  }
}

// The chosen node's name and region shape the end of the source text. An empty name drops the
// region too, as the third case shows.
TEST_F(NodesTest, DiscoveryAtStartNamesTheBestNode) {
  struct Case {
    const char* name;
    const char* region;
    const char* source_tail;
  } cases[] = {
      {"Nó São Paulo", "sp", ", Nó São Paulo/sp, 2 nó(s) no ar)"},
      {"Nó São Paulo", "", ", Nó São Paulo, 2 nó(s) no ar)"},
      {"", "sp", ", 2 nó(s) no ar)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source_tail);
    // Each pass starts with no known nodes, so nothing from the previous pass affects the ranking.
    cloud::SetKnownPoPs({});
    fake::FakeNode best({.host = "127.0.0.2", .name = c.name, .region = c.region});
    // Worse by its origin, not by its speed: under a sanitizer on busy cores one loopback answer can
    // come seconds after another, so no delay ranks two nodes for sure.
    fake::FakeNode worse({.host = "127.0.0.3", .name = "Sem origem", .origin = "down"});
    StoreNodes({&best, &worse});
    fake::FakeCloud explicit_cloud(0, "127.0.0.1");
    AgentConfig cfg;
    cfg.centralURL = explicit_cloud.URL();  // the default: not explicit, never probed
    CloudChoice choice = ResolveCloudURL({}, *store_, cfg, Settings());
    EXPECT_EQ(choice.url, best.URL());
    EXPECT_FALSE(choice.forced);
    EXPECT_TRUE(std::regex_match(choice.source, std::regex(R"(nó descoberto automaticamente \(\d+ ms.*)")));
    EXPECT_TRUE(choice.source.ends_with(c.source_tail)) << choice.source;
    EXPECT_EQ(Saved(), best.URL());
    // The default -central is never probed once a stored node answers.
    EXPECT_EQ(explicit_cloud.Count("GET", "/health"), 0u);
    // A successful discovery records when the nodes were last checked.
    EXPECT_FALSE(store_->GetConfig("node_checked_at").value_or("").empty());
  }
}

// The URL comes from the environment in one pass and from the default in the other. Only the
// explicit URL forces it. In neither pass does the stored node get a request, and the "discovery
// off" line is logged only when discovery is off.
TEST_F(NodesTest, ExplicitURLOrDiscoveryOffSkipsDiscovery) {
  fake::FakeNode node({.host = "127.0.0.2", .name = "Nó"});
  StoreNodes({&node});
  fake::FakeCloud cloud(0, "127.0.0.1");
  for (bool off : {true, false}) {
    SCOPED_TRACE(off ? "discovery off" : "explicit URL");
    // The node's request log is cleared so that each pass counts only its own requests.
    node.cloud().ClearLog();
    common::LogCapture log;
    CloudSettings s = Settings();
    s.discoveryOff = off;
    if (!off) s.cloudEnv = cloud.URL();
    AgentConfig cfg;
    cfg.centralURL = cloud.URL();
    CloudChoice c = ResolveCloudURL({}, *store_, cfg, s);
    EXPECT_EQ(c.url, cloud.URL());
    EXPECT_EQ(c.forced, !off);
    EXPECT_TRUE(node.cloud().Requests().empty());
    EXPECT_EQ(log.Contains("ℹ️ Descoberta de PoPs: descoberta de nós desligada (QUILLORA_DISCOVERY=off). Usando a "
                           "última URL conhecida."),
              off);
  }
}

// The node stalls for 60 s, and the probe and discovery limits are raised to match. Only the stop
// request, sent once the node has been asked for its identity, can end discovery within 10 s.
TEST_F(NodesTest, AStopCutsDiscoveryAtStartShort) {
  fake::FakeNode stalled({.host = "127.0.0.2", .delay = 60s});
  StoreNodes({&stalled});
  CloudSettings s = Settings();
  s.timing.ProbeTimeout = 60s;
  s.timing.StartDiscovery = 60s;
  AgentConfig cfg;
  cfg.centralURL = DeadURL();
  std::stop_source stop;
  // The jthread is joined when the test ends. The ASSERT inside the lambda returns only from the
  // lambda.
  std::jthread stopper([&] {
    ASSERT_TRUE(WaitUntil([&] { return stalled.IdentityRequests() > 0; }));
    stop.request_stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  CloudChoice c = ResolveCloudURL(stop.get_token(), *store_, cfg, s);
  // With nothing found in time, the choice falls back to the local default source.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(c.source, "padrão local (aguardando pareamento/rede)");
}

// ---- the node manager ----

struct Kiosk {
  // Names its own URL as settings-chosen so the syncer may send the token there. Intervals and
  // backoff are short so that failures pile up quickly in tests.
  explicit Kiosk(db::LocalStore& store, const std::string& url) : client(url) {
    cloud::NameCloudURL(url, cloud::NamedBy::kSettings);  // the kiosk's own cloud
    cloud::Options o;
    o.timing.Interval = 150ms;
    o.timing.MaxBackoff = 600ms;
    o.timing.RequestTimeout = 20s;
    o.timing.PingTimeout = 20s;
    o.timing.LinkProbeTimeout = 20s;
    o.timing.PrinterReportTimeout = 20s;
    o.timing.RediscoverEvery = 30s;
    syncer = std::make_unique<cloud::Syncer>(&store, &client, o);
  }
  // Stops the syncer first. It is also destroyed before client, which is declared earlier.
  ~Kiosk() { syncer->Stop(); }
  cloud::Client client;
  std::unique_ptr<cloud::Syncer> syncer;
};

TEST_F(NodesTest, FailoverMovesToAnotherNodeAfterTheSecondFailedCycle) {
  fake::FakeNode a({.host = "127.0.0.2", .name = "Nó A"}), b({.host = "127.0.0.3", .name = "Nó B"});
  // A token far from its expiry: no refresh, the same token at both nodes.
  std::string token = a.cloud().IssueToken(std::chrono::hours(24 * 30));
  b.cloud().AcceptToken(token, std::chrono::hours(24 * 30));
  StoreNodes({&a, &b});
  ASSERT_TRUE(store_->SaveConfig("central_url", a.URL()));
  Kiosk kiosk(*store_, a.URL());
  // Not forced, so the manager may probe and move.
  NodeManager nodes(*store_, *kiosk.syncer, /*forced=*/false, Settings());
  std::atomic<int> calls{0}, answered_true{0};
  // The hook counts how often the syncer asks for rediscovery and how many of those asks found a
  // node.
  kiosk.syncer->SetRediscover([&](std::stop_token st) {
    ++calls;
    bool ok = nodes.Rediscover(st);
    answered_true += ok ? 1 : 0;
    return ok;
  });
  common::LogCapture log;
  kiosk.syncer->Start({"end-1", "ten-1", "ev1", token});
  ASSERT_TRUE(a.cloud().WaitForCount("POST", "/api/v1/sync/ping", 1, 10s));
  std::string a_url = a.URL();
  // Once a stops answering, the syncer's pings fail. After the failures shown below, it asks for
  // rediscovery exactly once, which moves it to b.
  a.Stop();

  ASSERT_TRUE(WaitUntil([&] { return answered_true.load() == 1; }));
  EXPECT_EQ(kiosk.syncer->CloudURL(), b.URL());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_GE(kiosk.syncer->GetState().ConsecutiveFailures, 2);
  EXPECT_TRUE(std::regex_search(log.Text(), std::regex("🔁 Nó " + a_url + " não responde bem\\. Trocando para " +
                                                       b.URL() + " \\(\\d+ ms, Nó B\\)\\.")))
      << log.Text();
  EXPECT_EQ(Saved(), b.URL());
  ASSERT_TRUE(b.cloud().WaitForCount("POST", "/api/v1/sync/ping", 1, 10s));
  // Pings to b succeed, and the failure count returns to zero.
  EXPECT_TRUE(WaitUntil([&] { return kiosk.syncer->GetState().ConsecutiveFailures == 0; }))
      << kiosk.syncer->GetState().LastError;
  // The node that stopped answering stays known, to be tried again.
  auto stored = store_->GetConfig("pop_list").value_or("");
  EXPECT_NE(stored.find(a_url), std::string::npos);
}

TEST_F(NodesTest, RediscoverAnswers) {
  fake::FakeNode a({.host = "127.0.0.2", .name = "Nó A"}), b({.host = "127.0.0.3", .name = "Nó B", .delay = 100ms});
  StoreNodes({&a, &b});
  Kiosk kiosk(*store_, a.URL());
  {
    SCOPED_TRACE("forced: no probe at all");
    // A forced URL turns off both rediscovery and maintenance, so neither node gets an identity
    // request.
    NodeManager forced(*store_, *kiosk.syncer, true, Settings());
    EXPECT_FALSE(forced.Rediscover({}));
    forced.Maintain({});  // returns at once
    EXPECT_EQ(a.IdentityRequests() + b.IdentityRequests(), 0u);
  }
  {
    SCOPED_TRACE("discovery off");
    CloudSettings s = Settings();
    s.discoveryOff = true;
    NodeManager off(*store_, *kiosk.syncer, false, s);
    EXPECT_FALSE(off.Rediscover({}));
    off.Maintain({});
    EXPECT_EQ(a.IdentityRequests() + b.IdentityRequests(), 0u);
  }
  {
    // Node a answers first because b has a 100 ms delay, yet the move goes to b.
    SCOPED_TRACE("the current node answers first, yet synchronisation fails there: the next node");
    NodeManager nodes(*store_, *kiosk.syncer, false, Settings());
    EXPECT_TRUE(nodes.Rediscover({}));
    EXPECT_EQ(kiosk.syncer->CloudURL(), b.URL());
  }
  {
    SCOPED_TRACE("the current node is the only one that answers: true, no move");
    // Moved back to a, undoing the previous block's move, before b is stopped.
    kiosk.syncer->SetCloudURL(a.URL());
    b.Stop();
    common::LogCapture log;
    NodeManager nodes(*store_, *kiosk.syncer, false, Settings());
    EXPECT_TRUE(nodes.Rediscover({}));
    EXPECT_EQ(kiosk.syncer->CloudURL(), a.URL());
    EXPECT_FALSE(log.Contains("🔁"));
  }
  {
    SCOPED_TRACE("nothing answers: false");
    a.Stop();
    NodeManager nodes(*store_, *kiosk.syncer, false, Settings());
    EXPECT_FALSE(nodes.Rediscover({}));
    EXPECT_EQ(kiosk.syncer->CloudURL(), a.URL());
  }
}

// The current node takes a 1 s delay per answer. The maintenance loop switches to the fast node
// and saves it.
TEST_F(NodesTest, PeriodicCheckMovesToAClearlyFasterNode) {
  fake::FakeNode slow({.host = "127.0.0.2", .name = "Lento", .delay = 1s});
  fake::FakeNode fast({.host = "127.0.0.3", .name = "Rápido"});
  StoreNodes({&slow, &fast});
  Kiosk kiosk(*store_, slow.URL());
  NodeManager nodes(*store_, *kiosk.syncer, false, Settings());
  common::LogCapture log;
  {
    std::jthread maintain([&](std::stop_token st) { nodes.Maintain(st); });
    // Leaving the scope requests the jthread's stop and joins it before the log is read.
    ASSERT_TRUE(WaitUntil([&] { return kiosk.syncer->CloudURL() == fast.URL(); }));
  }  // stopped and joined
  EXPECT_TRUE(std::regex_search(log.Text(), std::regex("🌍 Nó melhor encontrado: " + fast.URL() +
                                                       " \\(\\d+ ms, Rápido\\)\\. Trocando de " + slow.URL() + "\\.")))
      << log.Text();
  EXPECT_EQ(Saved(), fast.URL());
}

// The kiosk's URL is a cloud that is not on the node list. Over about 800 ms of maintenance, the
// fast listed node gets no identity request and the URL does not change.
TEST_F(NodesTest, PeriodicCheckLeavesALocalDevelopmentCloudAlone) {
  fake::FakeNode fast({.host = "127.0.0.3", .name = "Rápido"});
  StoreNodes({&fast});
  fake::FakeCloud local(0, "127.0.0.1");
  Kiosk kiosk(*store_, local.URL());
  NodeManager nodes(*store_, *kiosk.syncer, false, Settings());
  {
    std::jthread maintain([&](std::stop_token st) { nodes.Maintain(st); });
    // About five wakes: the first after 50 ms, then one every 150 ms.
    std::this_thread::sleep_for(800ms);  // about five wakes
  }
  EXPECT_EQ(kiosk.syncer->CloudURL(), local.URL());
  EXPECT_EQ(fast.IdentityRequests(), 0u);
}

}  // namespace
}  // namespace agent
