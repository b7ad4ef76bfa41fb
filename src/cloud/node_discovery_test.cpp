#include "cloud/node_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "cloud/cloud_trust.h"
#include "cloud/node_identity.h"
#include "cloud/node_probes.h"
#include "fake_cloud_nodes.h"
#include "support/process.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;
using fake::NodeMode;

PoP AsPoP(const nlohmann::json& entry) {
  PoP p;
  from_json(entry, p);
  return p;
}

std::vector<std::string> URLs(const std::vector<PoP>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.url);
  return out;
}

std::vector<std::string> URLs(const std::vector<NodeStatus>& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n.url);
  return out;
}

bool Known(const std::string& url) {
  auto urls = URLs(KnownPoPs());
  return std::find(urls.begin(), urls.end(), url) != urls.end();
}

// A valid directory entry for a node that does not exist (no server at the URL).
nlohmann::json PhantomEntry(const std::string& url) {
  std::string key(32, '\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(url.size() * 31 + i * 7 + url.back());
  return {{"url", url}, {"pop_id", PopFingerprint(key)}, {"public_key", fake::Base64Std(key)}};
}

// Peers here answer at once or refuse the connection; a sanitizer build on busy cores may still take
// seconds to answer, which must not read as a node that is down.
const ProbeLimits kPatient{.timeout = 30s};

// A URL where nothing listens.
std::string DeadURL() { return "http://127.0.0.1:" + std::to_string(testsupport::FreePort()); }

class NodeDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { SetKnownPoPs({}); }
  void TearDown() override { SetKnownPoPs({}); }

  DiscoverOptions Options() {
    DiscoverOptions o;
    o.ProbeTimeout = kPatient.timeout;
    return o;
  }
};

struct IdentityCase {
  const char* name;
  NodeMode mode;
  Identity want;
};

TEST_F(NodeDiscoveryTest, IdentityProofSeparatesGenuineImpostorAndUnreachable) {
  const IdentityCase cases[] = {
      {"genuine", NodeMode::kGenuine, Identity::kVerified},
      {"wrong proto", NodeMode::kWrongProto, Identity::kImpostor},
      {"another key", NodeMode::kOtherKey, Identity::kImpostor},
      {"wrong pop_id", NodeMode::kWrongPopID, Identity::kImpostor},
      {"another nonce", NodeMode::kOtherNonce, Identity::kImpostor},
      {"trailing line feed", NodeMode::kTrailingLineFeed, Identity::kImpostor},
      {"HTML 200", NodeMode::kHTML, Identity::kImpostor},
      {"17 KiB body", NodeMode::kOversize, Identity::kImpostor},
      {"500", NodeMode::kServerError, Identity::kUnreachable},
      {"redirect to a valid document", NodeMode::kRedirect, Identity::kUnreachable},
  };
  int host = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetKnownPoPs({});
    fake::NodeSpec spec;
    spec.host = "127.0.0." + std::to_string(host++);
    spec.name = "Nó São Paulo";
    spec.region = "sp";
    spec.mode = c.mode;
    fake::FakeNode node(spec);
    PoP pop = AsPoP(node.Entry());

    auto probe = ProbeIdentity({}, pop, kPatient);
    EXPECT_EQ(probe.result, c.want);
    auto asked = node.cloud().Requests("GET", "/.well-known/quillora-pop");
    ASSERT_EQ(asked.size(), 1u);
    std::string nonce = asked[0].params["nonce"];
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;

    DiscoverOptions o = Options();
    o.Cached = {pop};
    auto live = DiscoverNodes({}, o);
    EXPECT_EQ(live.has_value(), c.want == Identity::kVerified);
    // An impostor leaves the registry; a node that did not answer stays to be tried again.
    EXPECT_EQ(Known(node.URL()), c.want != Identity::kImpostor);
    if (c.want == Identity::kVerified) {
      ASSERT_EQ(live->size(), 1u);
      const NodeStatus& s = live->front();
      EXPECT_TRUE(s.verified);
      EXPECT_FALSE(s.central);
      EXPECT_EQ(s.pop_id, node.PopID());
      EXPECT_EQ(s.name, "Nó São Paulo");
      EXPECT_EQ(s.region, "sp");
      EXPECT_TRUE(s.origin_ok);
      // Two probes, two different challenges.
      auto again = node.cloud().Requests("GET", "/.well-known/quillora-pop");
      ASSERT_EQ(again.size(), 2u);
      EXPECT_NE(again[1].params["nonce"], nonce);
    }
  }
}

// Every member of a good document swapped for every other JSON type, and the document cut at every
// byte: each answer is verified or an impostor, as its content says, and never anything worse.
TEST_F(NodeDiscoveryTest, IdentityDocumentDecodingIsTotal) {
  fake::FakeNode node({.name = "Nó", .region = "sp"});
  PoP pop = AsPoP(node.Entry());
  const nlohmann::json others[] = {nullptr, true, 1, 1.5, nlohmann::json::array({"x"}), nlohmann::json::object({{"a", 1}})};
  for (const char* member : {"proto", "pop_id", "public_key", "signature", "name", "region", "origin"}) {
    bool display = std::string_view(member) == "name" || std::string_view(member) == "region" ||
                   std::string_view(member) == "origin";
    for (const auto& other : others) {
      node.SetDocumentEdit([&](nlohmann::json doc) {
        doc[member] = other;
        return doc.dump();
      });
      // A display member that is null counts as empty; any other change breaks the proof.
      Identity want = display && other.is_null() ? Identity::kVerified : Identity::kImpostor;
      EXPECT_EQ(ProbeIdentity({}, pop, kPatient).result, want) << member << " = " << other.dump();
    }
  }
  std::string whole;
  node.SetDocumentEdit([&](nlohmann::json doc) { return whole = doc.dump(); });
  ASSERT_EQ(ProbeIdentity({}, pop, kPatient).result, Identity::kVerified);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    node.SetDocumentEdit([cut](nlohmann::json doc) { return doc.dump().substr(0, cut); });
    EXPECT_EQ(ProbeIdentity({}, pop, kPatient).result, Identity::kImpostor) << cut;
  }
}

TEST_F(NodeDiscoveryTest, KeyOfTheCandidateDecidesBeforeAnyRequest) {
  fake::FakeNode node({});
  PoP good = AsPoP(node.Entry());
  for (std::string key : {std::string("not base64!"), std::string("a2tr"), good.public_key + "\n",
                          good.public_key.substr(0, good.public_key.size() - 1)}) {
    PoP p = good;
    p.public_key = key;
    EXPECT_EQ(ProbeIdentity({}, p, kPatient).result, Identity::kImpostor) << key;
  }
  EXPECT_EQ(node.IdentityRequests(), 0u);
  // With no anchor answering, a cached node with such a key is an impostor and is forgotten;
  // one whose server is down stays known.
  PoP bad = good;
  bad.public_key = "%%%%";
  PoP down = AsPoP(PhantomEntry(DeadURL()));
  DiscoverOptions o = Options();
  o.Anchors = {DeadURL()};
  o.Cached = {bad, down};
  auto r = DiscoverNodes({}, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "nem a API central nem nenhum PoP respondeu");
  EXPECT_EQ(URLs(KnownPoPs()), std::vector<std::string>{down.url});
}

TEST_F(NodeDiscoveryTest, RankingByTierThenLatencyWithOriginDownLast) {
  fake::FakeCloud anchor(0, "127.0.0.1");
  fake::NodeDirectory dir(anchor);
  fake::NodeSpec fast_down{.host = "127.0.0.2", .name = "Rápido", .region = "rj", .origin = "DOWN"};
  fake::NodeSpec slow{.host = "127.0.0.3", .name = "Lento", .region = "sp", .delay = 150ms};  // tier decides
  fake::FakeNode a(fast_down), b(slow);
  dir.Set({a.Entry(), b.Entry()});
  DiscoverOptions o = Options();
  o.Anchors = {anchor.URL() + "/"};
  auto r = DiscoverNodes({}, o);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(URLs(*r), (std::vector<std::string>{b.URL(), anchor.URL(), a.URL()}));
  EXPECT_EQ(NodeTier((*r)[0]), 0);
  EXPECT_EQ(NodeTier((*r)[1]), 1);
  EXPECT_EQ(NodeTier((*r)[2]), 2);
  EXPECT_GE((*r)[0].latency_ms, 150);
  EXPECT_TRUE((*r)[1].central);
  EXPECT_FALSE((*r)[2].origin_ok);
  EXPECT_EQ(NodeStatusJSON((*r)[1]).dump(),
            R"({"url":")" + anchor.URL() + R"(","central":true,"latency_ms":)" + std::to_string((*r)[1].latency_ms) +
                R"(,"origin_ok":true})");
  EXPECT_EQ(URLs(KnownPoPs()), (std::vector<std::string>{a.URL(), b.URL()}));
}

TEST_F(NodeDiscoveryTest, HealthBodiesOfSeeds) {
  struct Case {
    const char* body;
    bool live;
    const char* name;
    bool origin_ok;
  } cases[] = {
      {R"({"status":"healthy","node":"Borda","region":"sul","origin":"up"})", true, "Borda", true},
      {R"({"status":"healthy","origin":"Down"})", true, "", false},
      {R"({"status":"healthy","node":7})", true, "", true},  // not the health document: no data from it
      {"HEALTHY", true, "", true},
      {R"({"status":"online"})", false, "", true},
      {R"({"status":"unhealthy"})", false, "", true},
      {"OK", false, "", true},
  };
  fake::FakeNode seed({.host = "127.0.0.4"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    seed.SetHealthBody(c.body);
    DiscoverOptions o = Options();
    o.Seeds = {seed.URL()};
    auto r = DiscoverNodes({}, o);
    ASSERT_EQ(r.has_value(), c.live);
    if (c.live) {
      EXPECT_EQ(r->front().name, c.name);
      EXPECT_EQ(r->front().origin_ok, c.origin_ok);
      EXPECT_FALSE(r->front().verified);
    }
    // A key-less seed stays known whatever it answered.
    EXPECT_TRUE(Known(seed.URL()));
  }
  EXPECT_EQ(seed.IdentityRequests(), 0u);
}

TEST_F(NodeDiscoveryTest, AnAnsweringDirectoryDecidesWhichCachedNodesAreProbed) {
  fake::FakeCloud anchor(0, "127.0.0.1");
  fake::NodeDirectory dir(anchor);
  fake::FakeNode cached({.host = "127.0.0.2"});
  fake::FakeNode seed({.host = "127.0.0.3"});
  DiscoverOptions o = Options();
  o.Anchors = {anchor.URL()};
  o.Seeds = {seed.URL()};
  o.Cached = {AsPoP(cached.Entry())};

  // An empty directory: the cloud no longer publishes the cached node.
  auto r = DiscoverNodes({}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(URLs(*r), (std::vector<std::string>{seed.URL(), anchor.URL()})) << "seed tier 0, anchor tier 1";
  EXPECT_EQ(cached.IdentityRequests(), 0u);
  EXPECT_EQ(URLs(KnownPoPs()), std::vector<std::string>{seed.URL()});

  // No anchor answering: the cached node is probed as it is.
  anchor.AddScript("GET", "/api/v1/nodes", {.reply = fake::Reply::Error(500, "x")});
  r = DiscoverNodes({}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(cached.IdentityRequests(), 1u);
  EXPECT_TRUE(Known(cached.URL()));
}

TEST_F(NodeDiscoveryTest, WhatADirectoryAnswerCountsFor) {
  fake::FakeCloud anchor(0, "127.0.0.1");
  PoP phantom = AsPoP(PhantomEntry("http://127.0.0.9:1"));
  auto body = [](const nlohmann::json& nodes) { return nlohmann::json{{"data", {{"nodes", nodes}}}}.dump(); };
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool answered;
  } cases[] = {
      {"empty list", 200, body(nlohmann::json::array()), true},
      {"no data", 200, "{}", true},
      {"not JSON", 200, "<html>nós</html>", false},
      {"nodes not a list", 200, R"({"data":{"nodes":{}}})", false},
      {"entry of the wrong type", 200, R"({"data":{"nodes":[1]}})", false},
      {"member of the wrong type", 200, R"({"data":{"nodes":[{"url":5}]}})", false},
      {"status 500", 500, body(nlohmann::json::array()), false},
      {"redirect", 302, "", false},
      {"over 256 KiB", 200, body(nlohmann::json::array({{{"url", "https://a.example"}, {"pad", std::string(300 << 10, 'x')}}})), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetKnownPoPs({});
    fake::Reply reply;
    reply.status = c.status;
    reply.body = c.body;
    if (c.status == 302) reply.headers.push_back({"Location", "/api/v1/nodes-elsewhere"});
    anchor.AddScript("GET", "/api/v1/nodes", {.reply = reply});
    auto dir = FetchDirectory({}, anchor.URL(), kPatient);
    EXPECT_EQ(dir.has_value(), c.answered);
    // Under an answering directory the cached node is dropped unprobed; otherwise it stays known.
    anchor.AddScript("GET", "/api/v1/nodes", {.reply = reply});
    DiscoverOptions o = Options();
    o.Anchors = {anchor.URL()};
    o.Cached = {phantom};
    (void)DiscoverNodes({}, o);
    EXPECT_EQ(Known(phantom.url), !c.answered);
  }
}

TEST_F(NodeDiscoveryTest, DirectoryEntriesThatAreNotNodesAreDropped) {
  fake::FakeCloud anchor(0, "127.0.0.1");
  fake::NodeDirectory dir(anchor);
  nlohmann::json good = PhantomEntry("https://pop.example");
  auto with = [&](const char* key, nlohmann::json v) {
    nlohmann::json e = good;
    e[key] = std::move(v);
    return e;
  };
  nlohmann::json other_key = PhantomEntry("https://other.example");
  dir.Set({
      with("url", "https://pop.example/api"),       // path
      with("url", "https://pop.example?x=1"),       // query
      with("url", "https://user@pop.example"),      // user information
      with("url", "http://pop.example"),            // plain http off loopback
      with("public_key", ""),                       // no key
      with("public_key", fake::Base64Std(std::string(31, 'k'))),  // 31 bytes
      with("pop_id", other_key["pop_id"]),          // id of another key
      with("url", "HTTPS://POP.example:443/"),      // the one that passes, normalised
  });
  auto r = FetchDirectory({}, anchor.URL(), kPatient);
  ASSERT_TRUE(r);
  EXPECT_EQ(URLs(*r), std::vector<std::string>{"https://pop.example"});
}

TEST_F(NodeDiscoveryTest, LimitsOnEntriesAndCandidates) {
  fake::FakeCloud anchor(0, "127.0.0.1");
  fake::NodeDirectory dir(anchor);
  nlohmann::json hundred = nlohmann::json::array();
  for (int port = 1; port <= 100; ++port) hundred.push_back(PhantomEntry("http://127.0.0.9:" + std::to_string(port)));
  dir.Set(hundred);
  DiscoverOptions o = Options();
  o.Anchors = {anchor.URL()};
  o.MaxNodes = 1000;
  auto r = DiscoverNodes({}, o);
  ASSERT_TRUE(r);  // the anchor itself answers its health
  auto known = KnownPoPs();
  ASSERT_EQ(known.size(), 64u);
  for (int port = 1; port <= 64; ++port) EXPECT_TRUE(Known("http://127.0.0.9:" + std::to_string(port))) << port;

  // 30 cached nodes fill the 24 places: the anchors are not even probed.
  anchor.ClearLog();
  anchor.AddScript("GET", "/api/v1/nodes", {.reply = fake::Reply::Error(404, "x")});
  std::vector<PoP> thirty;
  for (int port = 1; port <= 30; ++port) thirty.push_back(AsPoP(PhantomEntry("http://127.0.0.9:" + std::to_string(port))));
  o.MaxNodes = 24;
  o.Cached = thirty;
  r = DiscoverNodes({}, o);
  EXPECT_FALSE(r);
  EXPECT_EQ(anchor.Count("GET", "/health"), 0u);
  EXPECT_EQ(KnownPoPs().size(), 24u);
}

TEST_F(NodeDiscoveryTest, AnAnchorListedAsANodeIsProbedAsCentral) {
  fake::FakeNode anchor_node({.host = "127.0.0.2"});  // serves an identity document too
  fake::NodeDirectory dir(anchor_node.cloud());
  dir.Set({anchor_node.Entry()});
  DiscoverOptions o = Options();
  o.Anchors = {anchor_node.URL()};
  auto r = DiscoverNodes({}, o);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE(r->front().central);
  EXPECT_FALSE(r->front().verified);
  EXPECT_EQ(anchor_node.IdentityRequests(), 0u);
  EXPECT_TRUE(KnownPoPs().empty());
}

// A node's proof vouches for it only under a key that a directory trusted in its own right listed;
// a directory nobody named, or a node list from elsewhere (cached here), names candidates and no
// more. Only the nodes that may receive the kiosk's credential are left to move to.
TEST_F(NodeDiscoveryTest, AProofVouchesOnlyForAKeyATrustedDirectoryListed) {
  fake::FakeCloud named(0, "127.0.0.1"), unnamed(0, "127.0.0.1");
  NameCloudURL(named.URL(), NamedBy::kSettings);  // as the operator names a cloud
  for (auto* a : {&named, &unnamed}) a->SetHealthBody(R"({"status":"unhealthy"})");
  fake::NodeDirectory namedDir(named), unnamedDir(unnamed);
  fake::FakeNode listed({.host = "127.0.0.2", .name = "Listada"}), elsewhere({.host = "127.0.0.3", .name = "Outra"}),
      cached({.host = "127.0.0.4", .name = "Guardada"});
  namedDir.Set({listed.Entry()});
  unnamedDir.Set({elsewhere.Entry()});
  DiscoverOptions o = Options();
  o.Anchors = {named.URL(), unnamed.URL()};
  o.Cached = {AsPoP(cached.Entry())};
  auto r = DiscoverNodes({}, o);
  ASSERT_TRUE(r) << r.error().Text();
  // Every genuine node proves itself and ranks; the cached one is dropped by the directories.
  EXPECT_EQ(r->size(), 2u);
  for (const auto& n : *r) EXPECT_TRUE(n.verified) << n.url;
  EXPECT_TRUE(MayReceiveCredential(listed.URL()));
  EXPECT_FALSE(MayReceiveCredential(elsewhere.URL()));
  auto usable = CredentialNodes(r);
  ASSERT_TRUE(usable);
  EXPECT_EQ(URLs(*usable), std::vector<std::string>{listed.URL()});

  // With no directory answering, the cached node proves itself under a key nobody vouched for.
  o.Anchors = {DeadURL()};
  r = DiscoverNodes({}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(URLs(*r), std::vector<std::string>{cached.URL()});
  EXPECT_FALSE(MayReceiveCredential(cached.URL()));
  auto left = CredentialNodes(r);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().Text(), "nenhum nó que respondeu pode receber a credencial do totem");
  EXPECT_EQ(CredentialNodes(common::Fail("nem a API central nem nenhum PoP respondeu")).error().Text(),
            "nem a API central nem nenhum PoP respondeu");

  // The trusted directory lists another key for the node: its earlier proof no longer counts.
  nlohmann::json moved = elsewhere.Entry();
  moved["url"] = listed.URL();
  namedDir.Set({moved});
  o.Anchors = {named.URL()};
  (void)DiscoverNodes({}, o);
  EXPECT_FALSE(MayReceiveCredential(listed.URL()));
}

TEST_F(NodeDiscoveryTest, StalledPeersHoldDiscoveryAboutTwoProbeTimeouts) {
  // Two stalled anchors and three stalled nodes: one after the other they would take 7.5 s.
  fake::FakeCloud anchor1(0, "127.0.0.1"), anchor2(0, "127.0.0.1");
  auto stall_directories = [&] {
    for (auto* a : {&anchor1, &anchor2}) a->AddScript("GET", "/api/v1/nodes", {.delay = 20s});
  };
  stall_directories();
  fake::FakeNode n1({.host = "127.0.0.2", .delay = 20s}), n2({.host = "127.0.0.3", .delay = 20s}),
      n3({.host = "127.0.0.4", .delay = 20s});
  DiscoverOptions o = Options();
  o.ProbeTimeout = 1500ms;
  o.Anchors = {anchor1.URL(), anchor2.URL()};
  o.Cached = {AsPoP(n1.Entry()), AsPoP(n2.Entry()), AsPoP(n3.Entry())};
  auto t0 = std::chrono::steady_clock::now();
  (void)DiscoverNodes({}, o);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(Known(n1.URL())) << "a node that timed out is only unreachable";
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 3s + 3s) << "the requests of each round run at once";

  // The caller's deadline cuts the second round short.
  stall_directories();
  o.Deadline = std::chrono::steady_clock::now() + 2s;
  t0 = std::chrono::steady_clock::now();
  (void)DiscoverNodes({}, o);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s + 2500ms);
}

TEST_F(NodeDiscoveryTest, AStopEndsDiscoveryAtOnce) {
  fake::FakeNode stalled({.host = "127.0.0.2", .delay = 30s});
  DiscoverOptions o = Options();
  o.ProbeTimeout = 30s;
  o.Cached = {AsPoP(stalled.Entry())};
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto r = DiscoverNodes(stop.get_token(), o);
  EXPECT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms + 2500ms);
  EXPECT_TRUE(Known(stalled.URL()));
}

}  // namespace
}  // namespace cloud
