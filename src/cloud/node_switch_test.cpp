/*
 * Checks the switch and failover rules, strict base64, and which members the node status JSON
 * omits.
 */
#include "cloud/node_switch.h"

#include <gtest/gtest.h>

#include "cloud/base64.h"
#include "cloud/node_identity.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;

// Sets only url, latency, central and origin_ok; latency_ms stays 0, so the JSON test sets it by
// hand.
NodeStatus Node(std::string url, std::chrono::nanoseconds latency, bool central = false, bool origin_ok = true) {
  NodeStatus n;
  n.url = std::move(url);
  n.Latency = latency;
  n.central = central;
  n.origin_ok = origin_ok;
  return n;
}

TEST(NodeSwitchTest, ShouldSwitch) {
  const std::string A = "https://a.example", B = "https://b.example", C = "https://central.example";
  // With A at 300 ms the bar is 210 ms: B switches below 170 ms, and exactly 170 ms is not below,
  // so it stays.
  struct Case {
    const char* name;
    std::vector<NodeStatus> ranked;
    std::string cur;
    bool want;
  } cases[] = {
      {"empty list", {}, A, false},
      {"already on the best", {Node(A, 300ms), Node(B, 10ms)}, A, false},
      {"best despite blanks and a slash", {Node(A, 300ms)}, "  " + A + "/ ", false},
      {"current did not answer", {Node(B, 300ms)}, A, true},
      {"same tier, clearly faster: 150+40 < 210", {Node(B, 150ms), Node(A, 300ms)}, A, true},
      {"same tier, not enough: 180+40 is not below 210", {Node(B, 180ms), Node(A, 300ms)}, A, false},
      {"same tier, just below the bar", {Node(B, 170ms - 1ns), Node(A, 300ms)}, A, true},
      {"same tier, on the bar", {Node(B, 170ms), Node(A, 300ms)}, A, false},
      {"current with a trailing slash is found", {Node(B, 180ms), Node(A, 300ms)}, A + "/", false},
      {"central to a relay node, whatever the latency", {Node(B, 900ms), Node(C, 5ms, true)}, C, true},
      {"relay node to a node whose origin is down", {Node(B, 1ms, false, false), Node(A, 900ms)}, A, false},
      {"origin down to the central API", {Node(C, 900ms, true), Node(A, 1ms, false, false)}, A, true},
      {"case matters", {Node(A, 10ms), Node(B, 900ms)}, "HTTPS://A.EXAMPLE", true},
  };
  // The tier rows show that tier beats latency: a 5 ms central node yields to a 900 ms relay, and
  // a 1 ms node with its origin down never wins.
  for (const auto& c : cases) EXPECT_EQ(ShouldSwitch(c.ranked, c.cur), c.want) << c.name;
}

// Failover skips the current node even when it is ranked first and written with blanks and a
// slash; a lone current node comes back not differing, and an empty list gives a default status.
TEST(NodeSwitchTest, PickFailover) {
  const std::string A = "https://a.example", B = "https://b.example";
  auto f = PickFailover({Node(A, 1ms), Node(B, 2ms)}, " " + A + "/");
  EXPECT_EQ(f.node.url, B);
  EXPECT_TRUE(f.differs);
  f = PickFailover({Node(A, 1ms), Node(B, 2ms)}, B);
  EXPECT_EQ(f.node.url, A);
  EXPECT_TRUE(f.differs);
  f = PickFailover({Node(A, 1ms)}, A);
  EXPECT_EQ(f.node.url, A);
  EXPECT_FALSE(f.differs);
  f = PickFailover({}, A);
  EXPECT_EQ(f.node.url, "");
  EXPECT_FALSE(f.differs);
}

TEST(NodeIdentityTest, StrictBase64) {
  EXPECT_EQ(DecodeBase64("aGk="), "hi");
  EXPECT_EQ(DecodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("hi"), "aGk=");
  EXPECT_EQ(EncodeBase64(std::string(32, 'k')), "a2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2s=");
  // Missing padding, a newline, a leading blank, misplaced padding, '-', excess padding and data
  // after padding each fail.
  for (const char* bad : {"aGk", "aGk=\n", " aGk=", "aG=k", "aGk-", "a===", "aGk=aGk="}) {
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
  }
}

TEST(NodeIdentityTest, StatusJSONOmitsEmptyMembers) {
  // JSON prints latency_ms, not Latency, so it is set by hand; a false origin_ok still appears
  // while empty texts and false flags do not.
  NodeStatus n = Node("https://a.example", 1999us);
  n.latency_ms = 1;
  n.origin_ok = false;
  EXPECT_EQ(NodeStatusJSON(n).dump(), R"({"url":"https://a.example","latency_ms":1,"origin_ok":false})");
  n.name = "Nó";
  n.region = "sp";
  n.pop_id = "ab";
  n.verified = true;
  EXPECT_EQ(NodeStatusJSON(n).dump(),
            R"({"url":"https://a.example","name":"Nó","region":"sp","pop_id":"ab","verified":true,"latency_ms":1,"origin_ok":false})");
}

}  // namespace
}  // namespace cloud
