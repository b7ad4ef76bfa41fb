/*
 * Checks URL normalisation, loopback hosts, trust rules, the known-node registry, central anchors,
 * and health probing and discovery against fake clouds; registry tests reset what they set so
 * later tests start empty.
 */
#include "cloud/node_url.h"

#include <gtest/gtest.h>

#include "cloud/health.h"
#include "cloud/node_registry.h"
#include "fake_cloud.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;

// Bare hosts get https and the scheme's default port goes; plain http lives only with loopback;
// any path, query, fragment or user fails; 300 bytes is the last accepted length.
TEST(NodeURLTest, Normalize) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"node.example:443", "https://node.example"},
      {"HTTP://LOCALHOST:8787/", "http://localhost:8787"},
      {"http://node.example", std::nullopt},
      {"https://node.example/api", std::nullopt},
      {"https://node.example/?a=1", std::nullopt},
      {"https://node.example/#x", std::nullopt},
      {"https://user@node.example", std::nullopt},
      {"http://[::1]:8787", "http://[::1]:8787"},
      {"http://127.0.0.5:80", "http://127.0.0.5"},
      {"https://Node.Example:8443", "https://node.example:8443"},
      {"ftp://127.0.0.1", std::nullopt},
      {"", std::nullopt},
      {"https://" + std::string(292, 'a'), "https://" + std::string(292, 'a')},
      {"https://" + std::string(293, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeNodeURL(c.in), c.want) << c.in;
}

// IPv4-mapped loopback counts; a name only starting with localhost, a mapped non-loopback address
// and the empty host do not.
TEST(NodeURLTest, LoopbackHosts) {
  for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.9.9.9", "::1", "[::1]", "::ffff:127.0.0.2"})
    EXPECT_TRUE(IsLoopbackHost(h)) << h;
  for (const char* h : {"10.0.0.1", "localhost.example", "::ffff:10.0.0.1", "128.0.0.1", ""})
    EXPECT_FALSE(IsLoopbackHost(h)) << h;
  EXPECT_TRUE(IsLoopbackURL("http://127.0.0.1:8080/x"));
  EXPECT_FALSE(IsLoopbackURL("not a url"));
}

// Trusted hosts match by host whatever the port, after trimming and lower case, over https only;
// known nodes need https too; loopback passes on either scheme; user information or ftp breaks
// trust.
TEST(NodeRegistryTest, TrustRules) {
  SetTrustedHosts({" Trusted.Example ", "https://other.example:8443", ""});
  SetKnownPoPs({{"https://pop.example", "", "", "", ""}});
  EXPECT_TRUE(IsTrustedCloudURL("https://trusted.example:9443"));
  EXPECT_TRUE(IsTrustedCloudURL("https://other.example"));
  EXPECT_TRUE(IsTrustedCloudURL("https://pop.example"));
  EXPECT_FALSE(IsTrustedCloudURL("http://pop.example"));
  EXPECT_FALSE(IsTrustedCloudURL("http://trusted.example"));
  EXPECT_TRUE(IsTrustedCloudURL("http://localhost:1234"));
  EXPECT_TRUE(IsTrustedCloudURL("https://127.0.0.1"));
  EXPECT_FALSE(IsTrustedCloudURL("https://u:p@trusted.example"));
  EXPECT_FALSE(IsTrustedCloudURL("https://evil.example"));
  EXPECT_FALSE(IsTrustedCloudURL("ftp://localhost"));
  SetTrustedHosts({});
  SetKnownPoPs({});
}

// Entries equal in canonical form collapse, keeping the later one's name, an http node is dropped,
// and the rest comes back sorted by URL.
TEST(NodeRegistryTest, KnownPoPsReplaceAndSort) {
  SetKnownPoPs({{"https://b.example:443", "", "", "first", ""},
                {"https://b.example", "", "", "second", ""},
                {"https://a.example", "", "", "", ""},
                {"http://bad.example", "", "", "", ""}});
  auto list = KnownPoPs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].url, "https://a.example");
  EXPECT_EQ(list[1].url, "https://b.example");
  EXPECT_EQ(list[1].name, "second");
  EXPECT_TRUE(IsNodeURL("https://B.example/"));
  nlohmann::ordered_json j = list[1];
  EXPECT_EQ(j.dump(), R"({"url":"https://b.example","name":"second"})");
  SetKnownPoPs({});
  EXPECT_FALSE(IsNodeURL("https://b.example"));
}

// Duplicate and unparsable URLs are dropped, and the central URL ends the list once though it was
// listed.
TEST(NodeRegistryTest, AnchorsEndWithTheCentralURLOnce) {
  std::string central = *NormalizeNodeURL(DefaultCentralURL());
  auto anchors = CentralAnchors({"https://x.example", DefaultCentralURL(), "bad url", "https://x.example/"});
  EXPECT_EQ(anchors, (std::vector<std::string>{"https://x.example", central}));
}

TEST(NodeRegistryTest, Fingerprint) {
  // SHA-256 of the empty key.
  EXPECT_EQ(PopFingerprint(""), "e3b0c44298fc1c149afbf4c8996fb924");
}

// A 200 with JSON status healthy or the text ONLINE passes; "OK", an unhealthy status and a 503
// fail.
TEST(HealthTest, ProbeBodies) {
  fake::FakeCloud cloud;
  struct Case {
    int status;
    std::string body;
    bool ok;
  } cases[] = {
      {200, R"({"status":"healthy"})", true}, {200, "ONLINE", true},  {200, "OK", false},
      {200, R"({"status":"unhealthy"})", false}, {503, "healthy", false},
  };
  for (const auto& c : cases) {
    fake::Reply r;
    r.status = c.status;
    r.body = c.body;
    cloud.AddScript("GET", "/health", {r});
    auto h = ProbeHealth({}, cloud.URL() + "/", 20s);  // a time-out would hand the reply to the next probe
    EXPECT_EQ(h.ok, c.ok) << c.body;
    EXPECT_GT(h.latency.count(), 0);
  }
  // An ftp URL fails without any request reaching the fake cloud.
  size_t before = cloud.Requests().size();
  EXPECT_FALSE(ProbeHealth({}, "ftp://127.0.0.1", 1s).ok);
  EXPECT_EQ(cloud.Requests().size(), before);
}

// Empty and ftp candidates are skipped, the unhealthy cloud is passed over, and the healthy one is
// probed once and returned without its slash, so its second spelling is never tried.
TEST(HealthTest, DiscoverTakesTheFirstHealthyInOrder) {
  fake::FakeCloud sick, well;
  sick.SetHealthBody("unhealthy");
  // Long probes: a sanitizer build on busy cores may take seconds to answer, which is no sick cloud.
  auto found = DiscoverCloudURL({}, {"", "ftp://x", sick.URL(), well.URL() + "/", well.URL()}, 30s);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.url, well.URL());
  EXPECT_EQ(well.Count("GET", "/health"), 1u);
  EXPECT_FALSE(DiscoverCloudURL({}, {sick.URL()}, 30s).found);
}

}  // namespace
}  // namespace cloud
