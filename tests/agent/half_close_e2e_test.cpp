// A client that sends its request and then ends its sending (a FIN, as `nc -N` and monitoring
// probes do) still reads: the agent binary answers it, for the health answer and for check-in.

#include <gtest/gtest.h>

#include <string>

#include "agent_fixture.h"
#include "http/test_client.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using http::testing::RawClient;
using testsupport::TempDir;

constexpr const char* kHalfCloseKey = "chave-de-teste-0123456789";

// Sends `request`, half-closes, and returns everything read until the agent closes its side.
std::string AskAndHalfClose(int port, const std::string& request) {
  RawClient c(static_cast<uint16_t>(port));
  if (!c.Connected() || !c.Send(request)) return "";
  c.HalfClose();
  c.WaitClosed(10s);
  return c.Received();
}

TEST(HalfCloseE2E, EveryHalfClosedRequestIsAnswered) {
  TempDir dir;
  const std::string db = dir / "data/quillora_agent.db";
  SeedParticipants(db);
  const int port = testsupport::FreePort();
  AgentRun agent(dir);
  agent.Start({"-port", std::to_string(port), "-db", db, "-no-browser"}, {{"AGENT_KEY", kHalfCloseKey}});
  ASSERT_TRUE(testsupport::WaitFor([&] { return Healthy(port); }, 20s)) << agent.Log();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  for (int i = 0; i < 20; ++i) {
    const std::string answer = AskAndHalfClose(port, "GET /health HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << i << ": " << answer;
    EXPECT_NE(answer.find("\"status\":\"online\""), std::string::npos) << i << ": " << answer;
  }
  // The first check-in of each participant is stored; every later one is told it was.
  for (int i = 0; i < 20; ++i) {
    const std::string body = R"({"code":"QR-)" + std::to_string(i % 3 + 1) + R"(","auto_print":false})";
    const std::string answer = AskAndHalfClose(
        port, "POST /api/v1/checkin HTTP/1.1\r\n" + host + "X-Agent-Key: " + kHalfCloseKey +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                  body);
    EXPECT_TRUE(answer.starts_with(i < 3 ? "HTTP/1.1 200" : "HTTP/1.1 409")) << i << ": " << answer;
    EXPECT_NE(answer.find(i < 3 ? "\"status\":\"success\"" : "already_checked_in"), std::string::npos) << i << ": " << answer;
  }
  EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM pending_checkins"), "3");
}

}  // namespace
}  // namespace agenttest
