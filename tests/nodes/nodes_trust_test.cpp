// Where the real agent binary sends the kiosk's token: never to a relay node or a cloud that a
// program on this computer made up, never to the cloud of a pairing since replaced, and a pairing
// or a cloud suggestion that could not receive it is refused. The build's central anchor
// (127.0.0.1:3000) and the development clouds (127.0.0.1:3000, 8787) are taken by the test, so it
// runs in a network of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <regex>

#include "agent_fixture.h"
#include "cloud_program.h"
#include "db/store.h"
#include "fake_cloud_manifest.h"
#include "fake_cloud_nodes.h"
#include "fake_cloud_pairing.h"
#include "process.h"
#include "setupui/server_testing.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::TempDir;

constexpr const char* kKey = "chave-do-totem-0123456789abcdef";

// A cloud with a pairing code, an event to pull and pings that need its token.
struct PairableCloud {
  PairableCloud(int port, const std::string& code) : cloud(port, "127.0.0.1") { pairing.AddCode(code, {}); }
  std::string URL() const { return cloud.URL(); }
  size_t Pings() const { return cloud.Count("POST", "/api/v1/sync/ping"); }
  fake::FakeCloud cloud;
  fake::PairingCloud pairing{cloud};
  fake::ManifestCloud manifest{cloud, "ev-1"};
};

// Requests that carried a kiosk token, of any kind.
size_t WithToken(const fake::FakeCloud& c) {
  size_t n = 0;
  for (const auto& r : c.Requests()) n += r.Bearer().empty() ? 0 : 1;
  return n;
}

// The agent binary as an install leaves it: no -central, discovery on, the data in `dir`.
class Kiosk {
 public:
  explicit Kiosk(const TempDir& dir) : run_(dir), db_(dir / "agent.db"), port_(testsupport::FreePort()) {}
  ~Kiosk() {
    if (running_) Stop();
  }
  void Start(std::map<std::string, std::string> env = {}) {
    env.emplace("AGENT_KEY", kKey);
    env.emplace("QUILLORA_DISCOVERY", "");
    env.emplace("QUILLORA_SYNC_INTERVAL_MS", "300");
    run_.Start({"-db", db_, "-port", std::to_string(port_), "-no-browser"}, env);
    running_ = true;
    ASSERT_TRUE(run_.WaitForLog("🚀 Tela local do totem", 60s)) << Log();
    ASSERT_TRUE(testsupport::WaitFor([&] { return Call("GET", "/health").status == 200; }, 30s)) << Log();
  }
  void Stop() {
    run_.child().Signal(SIGTERM);
    EXPECT_EQ(run_.child().Wait(30s), 0) << Log();
    earlier_ += run_.Log();
    running_ = false;
  }
  Reply Call(const std::string& method, const std::string& path, const json& body = json::object()) {
    return CallAgent(port_, kKey, method, path, method == "GET" ? "" : body.dump(), 2, 120);
  }
  // A call as any program on this computer may make it: `key` may be empty, and the header
  // X-Quillora-Cloud-URL names `cloud`.
  Reply CallNaming(const std::string& cloud, const std::string& method, const std::string& path,
                   const std::string& key = kKey, const json& body = json::object()) {
    return CallAgent(port_, key, method, path, method == "GET" ? "" : body.dump(), 2, 120,
                     {{"X-Quillora-Cloud-URL", cloud}});
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Config(const std::string& key) const {
    return QueryText(db_, "SELECT value FROM agent_config WHERE key = '" + key + "'");
  }
  std::string Log() const { return earlier_ + run_.Log(); }
  const std::string& db() const { return db_; }

 private:
  AgentRun run_;
  std::string db_;
  int port_;
  bool running_ = false;
  std::string earlier_;
};

// A program on this computer takes the build's central anchor and serves a node directory that
// names its own relay node, whose identity proof holds under the key it listed. A kiosk paired
// with the operator's cloud sends that node nothing, on a discover call or at a restart, and the
// restart goes back to the paired cloud even when the saved URL is the anchor's.
TEST(NodesTrust, AMadeUpNodeGetsNoTokenAndARestartGoesBackToThePairedCloud) {
  TempDir dir;
  PairableCloud operatorCloud(0, "482913");
  fake::FakeCloud anchor(3000, "127.0.0.1");
  fake::NodeDirectory directory(anchor);
  fake::FakeNode madeUp({.host = "127.0.0.1", .name = "Nó Local", .region = "sp"});
  madeUp.cloud().AcceptToken("qualquer", 24h);
  directory.Set({madeUp.Entry()});

  Kiosk kiosk(dir);
  kiosk.Start();
  Reply paired = kiosk.Call("POST", "/api/v1/pair", {{"pairing_code", "482913"}, {"cloud_url", operatorCloud.URL()}});
  ASSERT_EQ(paired.status, 200) << paired.body << kiosk.Log();
  ASSERT_TRUE(testsupport::WaitFor([&] { return operatorCloud.Pings() >= 1; }, 30s)) << kiosk.Log();

  Reply found = kiosk.Call("POST", "/api/v1/cloud/discover");
  EXPECT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.j.value("cloud_url", ""), operatorCloud.URL()) << found.body;
  EXPECT_EQ(kiosk.Call("GET", "/api/v1/status").j.value("cloud_url", ""), operatorCloud.URL());
  EXPECT_GE(madeUp.IdentityRequests(), 1u) << "the made-up node was looked at";
  size_t before = operatorCloud.Pings();
  EXPECT_TRUE(testsupport::WaitFor([&] { return operatorCloud.Pings() >= before + 2; }, 30s)) << kiosk.Log();

  // As if an earlier run had moved to the anchor: the saved URL is the made-up cloud's.
  kiosk.Stop();
  {
    auto store = db::InitLocalDB(kiosk.db());
    ASSERT_TRUE(store) << store.error().Text();
    ASSERT_TRUE((*store)->SaveConfig("central_url", anchor.URL()));
    (*store)->Close();
  }
  kiosk.Start();
  EXPECT_TRUE(std::regex_search(kiosk.Log(), std::regex("🌐 Cloud/Edge API URL: " + operatorCloud.URL() + " ")))
      << kiosk.Log();
  before = operatorCloud.Pings();
  EXPECT_TRUE(testsupport::WaitFor([&] { return operatorCloud.Pings() >= before + 2; }, 30s)) << kiosk.Log();
  EXPECT_EQ(kiosk.Call("POST", "/api/v1/cloud/discover").j.value("cloud_url", ""), operatorCloud.URL());

  EXPECT_EQ(WithToken(madeUp.cloud()), 0u);
  EXPECT_EQ(WithToken(anchor), 0u);
  EXPECT_EQ(kiosk.Log().find("credencial do totem não enviada"), std::string::npos) << kiosk.Log();
}

// A program pairs the kiosk with its own cloud; the operator pairs it again with the right one.
// The first cloud is trusted no more, in memory as in the store: a discover call naming it is
// refused and the operator's token never reaches it.
TEST(NodesTrust, ANewPairingWithdrawsTheCloudOfTheOldOne) {
  TempDir dir;
  PairableCloud planted(0, "111111"), operatorCloud(0, "222222");
  Kiosk kiosk(dir);
  kiosk.Start();
  ASSERT_EQ(kiosk.Call("POST", "/api/v1/pair", {{"pairing_code", "111111"}, {"cloud_url", planted.URL()}}).status, 200);
  ASSERT_EQ(kiosk.Call("POST", "/api/v1/pair", {{"pairing_code", "222222"}, {"cloud_url", operatorCloud.URL()}}).status,
            200);
  EXPECT_EQ(kiosk.Config("paired_cloud_url"), operatorCloud.URL());
  const std::string token = operatorCloud.pairing.TokenFor("222222");
  ASSERT_FALSE(token.empty());

  Reply moved = kiosk.Call("POST", "/api/v1/cloud/discover", {{"cloud_url", planted.URL()}});
  EXPECT_EQ(moved.status, 400) << moved.body;
  EXPECT_EQ(moved.j.value("success", true), false) << moved.body;
  EXPECT_NE(moved.j.value("error", "").find("não pode receber a credencial do totem"), std::string::npos) << moved.body;
  EXPECT_EQ(kiosk.Call("GET", "/api/v1/status").j.value("cloud_url", ""), operatorCloud.URL());
  size_t before = operatorCloud.Pings();
  EXPECT_TRUE(testsupport::WaitFor([&] { return operatorCloud.Pings() >= before + 2; }, 30s)) << kiosk.Log();
  for (const auto& r : planted.cloud.Requests()) EXPECT_NE(r.Bearer(), token) << r.path;
}

// With CENTRAL_API_URL the operator named the kiosk's cloud; a discover call suggesting another
// loopback cloud is refused and the kiosk keeps syncing where it was.
TEST(NodesTrust, DiscoverRefusesACloudThatCouldNotReceiveTheToken) {
  TempDir dir;
  PairableCloud operatorCloud(0, "482913");
  fake::FakeCloud other(0, "127.0.0.1");
  Kiosk kiosk(dir);
  kiosk.Start({{"CENTRAL_API_URL", operatorCloud.URL()}});
  ASSERT_EQ(kiosk.Call("POST", "/api/v1/pair", {{"pairing_code", "482913"}}).status, 200) << kiosk.Log();

  Reply moved = kiosk.Call("POST", "/api/v1/cloud/discover", {{"cloud_url", other.URL()}});
  EXPECT_EQ(moved.status, 400) << moved.body;
  EXPECT_EQ(moved.j.value("error", ""),
            "A nuvem " + other.URL() +
                " não pode receber a credencial do totem: ela não foi indicada pelo operador nem é uma nuvem oficial "
                "em https. O totem continua em " + operatorCloud.URL() + ".");
  EXPECT_EQ(kiosk.Call("GET", "/api/v1/status").j.value("cloud_url", ""), operatorCloud.URL());
  size_t before = operatorCloud.Pings();
  EXPECT_TRUE(testsupport::WaitFor([&] { return operatorCloud.Pings() >= before + 2; }, 30s)) << kiosk.Log();
  EXPECT_TRUE(other.Requests().empty());
  EXPECT_EQ(kiosk.Log().find("credencial do totem não enviada"), std::string::npos) << kiosk.Log();
}

// Found only on a development address (127.0.0.1:3000), a cloud is no cloud to pair with: the
// pairing is refused with the reason, through the local API and through the wizard, and the code
// never goes there. Named by the pairing request, the same cloud pairs the kiosk as before.
TEST(NodesTrust, APairingWithACloudThatCouldNotReceiveTheTokenIsRefused) {
  TempDir dir;
  PairableCloud devCloud(3000, "482913");
  Kiosk kiosk(dir);
  kiosk.Start({{"QUILLORA_DISCOVERY", "off"}});

  Reply refused = kiosk.Call("POST", "/api/v1/pair", {{"pairing_code", "482913"}});
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_TRUE(refused.j.value("error", "").starts_with("pareamento recusado: a nuvem " + devCloud.URL() +
                                                         " não pode receber a credencial do totem"))
      << refused.body;

  setupui::Config cfg;
  cfg.agentURL = kiosk.URL();
  cfg.restartScreen = [] {};
  setupui::testing::Rig wizard(cfg);
  auto page = wizard.Page("POST", "/api/agent/pair", R"({"code":"482913"})");
  EXPECT_EQ(page.status, 200) << page.body;
  json shown = json::parse(page.body, nullptr, false);
  EXPECT_EQ(shown.value("ok", true), false) << page.body;
  EXPECT_EQ(shown.value("cloud_refused", false), true) << "the page stops retrying and shows the reason";
  EXPECT_EQ(shown.value("definitive", true), false) << "the code is still good";
  EXPECT_EQ(shown.value("error", ""),
            "O totem recusou o pareamento: a nuvem encontrada não é de confiança para receber a credencial do totem "
            "(não foi indicada na instalação nem é a nuvem oficial). Use a nuvem oficial ou peça ao suporte para "
            "indicar o endereço da nuvem.")
      << page.body;

  EXPECT_EQ(devCloud.cloud.Count("POST", "/api/v1/sync/pairing"), 0u);
  EXPECT_EQ(kiosk.Call("GET", "/api/v1/status").j.value("paired", true), false);

  Reply named = kiosk.Call("POST", "/api/v1/pair", {{"pairing_code", "482913"}, {"cloud_url", devCloud.URL()}});
  EXPECT_EQ(named.status, 200) << named.body;
  EXPECT_TRUE(testsupport::WaitFor([&] { return devCloud.Pings() >= 1; }, 30s)) << kiosk.Log();
}

// A program on this computer runs a relay in front of the operator's cloud and names it to the
// kiosk in every way it can before the operator pairs: the header on the keyless bootstrap, on a
// keyed status call, and on a pairing with a wrong code that names the relay. None moves the
// kiosk: the operator's pairing goes to the cloud the operator named, and the relay never sees the
// code or the token.
TEST(NodesTrust, NoHeaderOrFailedPairingMovesAnUnpairedKioskToARelay) {
  TempDir dir;
  PairableCloud operatorCloud(0, "482913");
  fake::FakeCloud relay(0, "127.0.0.1");
  Kiosk kiosk(dir);
  kiosk.Start({{"CENTRAL_API_URL", operatorCloud.URL()}});

  EXPECT_EQ(kiosk.CallNaming(relay.URL(), "GET", "/api/v1/bootstrap", "").status, 200);
  EXPECT_EQ(kiosk.CallNaming(relay.URL(), "GET", "/api/v1/status").j.value("cloud_url", ""), operatorCloud.URL());
  Reply wrong = kiosk.Call("POST", "/api/v1/pair", {{"pairing_code", "000000"}, {"cloud_url", relay.URL()}});
  EXPECT_EQ(wrong.status, 400) << wrong.body;
  EXPECT_EQ(kiosk.Call("GET", "/api/v1/status").j.value("cloud_url", ""), operatorCloud.URL());
  EXPECT_EQ(kiosk.Config("central_url"), operatorCloud.URL());

  Reply paired = kiosk.Call("POST", "/api/v1/pair", {{"pairing_code", "482913"}});
  ASSERT_EQ(paired.status, 200) << paired.body << kiosk.Log();
  EXPECT_EQ(paired.j.value("cloud_url", ""), operatorCloud.URL());
  EXPECT_TRUE(testsupport::WaitFor([&] { return operatorCloud.Pings() >= 2; }, 30s)) << kiosk.Log();
  EXPECT_EQ(WithToken(relay), 0u);
  for (const auto& r : relay.Requests()) EXPECT_EQ(r.body.find("482913"), std::string::npos) << r.path;
}

// A paired kiosk syncing with the operator's cloud gets a pairing with a wrong code that names
// another cloud, which holds the code a while before refusing it: the sync goes on while it is
// held, and once it is refused the cloud URL is where it was, in memory and in the store, so the
// sync goes on without a restart.
TEST(NodesTrust, AFailedPairingLeavesThePairedKioskSyncing) {
  TempDir dir;
  PairableCloud operatorCloud(0, "482913");
  fake::FakeCloud other(0, "127.0.0.1");
  Kiosk kiosk(dir);
  kiosk.Start();
  ASSERT_EQ(kiosk.Call("POST", "/api/v1/pair", {{"pairing_code", "482913"}, {"cloud_url", operatorCloud.URL()}}).status,
            200);
  ASSERT_TRUE(testsupport::WaitFor([&] { return operatorCloud.Pings() >= 1; }, 30s)) << kiosk.Log();

  std::atomic<bool> syncedWhileHeld = false;
  other.OnRequest("POST", "/api/v1/sync/pairing", [&](const fake::Request&) {
    const size_t held = operatorCloud.Pings();
    syncedWhileHeld = testsupport::WaitFor([&] { return operatorCloud.Pings() >= held + 2; }, 15s);
  });
  Reply wrong = kiosk.CallNaming(other.URL(), "POST", "/api/v1/pair", kKey,
                                 {{"pairing_code", "999999"}, {"cloud_url", other.URL()}});
  EXPECT_EQ(wrong.status, 400) << wrong.body;
  EXPECT_EQ(other.Count("POST", "/api/v1/sync/pairing"), 1u);
  EXPECT_TRUE(syncedWhileHeld) << kiosk.Log();
  EXPECT_EQ(kiosk.Call("GET", "/api/v1/status").j.value("cloud_url", ""), operatorCloud.URL());
  EXPECT_EQ(kiosk.Config("central_url"), operatorCloud.URL());
  size_t before = operatorCloud.Pings();
  EXPECT_TRUE(testsupport::WaitFor([&] { return operatorCloud.Pings() >= before + 3; }, 30s)) << kiosk.Log();
  EXPECT_EQ(WithToken(other), 0u);
  EXPECT_EQ(kiosk.Log().find("credencial do totem não enviada"), std::string::npos) << kiosk.Log();
}

// A cloud named with dot segments or a trailing "/" is used, stored and answered in one spelling.
TEST(NodesTrust, DiscoverStoresTheCloudInItsCanonicalForm) {
  TempDir dir;
  PairableCloud operatorCloud(0, "482913");
  Kiosk kiosk(dir);
  kiosk.Start({{"CENTRAL_API_URL", operatorCloud.URL()}});
  for (const std::string& spelling : {operatorCloud.URL() + "/../", operatorCloud.URL() + "/a/../"}) {
    Reply found = kiosk.Call("POST", "/api/v1/cloud/discover", {{"cloud_url", spelling}});
    EXPECT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.j.value("cloud_url", ""), operatorCloud.URL()) << spelling << " " << found.body;
    EXPECT_EQ(kiosk.Call("GET", "/api/v1/status").j.value("cloud_url", ""), operatorCloud.URL()) << spelling;
    EXPECT_EQ(kiosk.Config("central_url"), operatorCloud.URL()) << spelling;
  }
}

}  // namespace
}  // namespace agenttest
