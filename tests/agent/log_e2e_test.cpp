// The agent's log under requests anyone on this computer (or a web page in the kiosk browser) can
// send without the key: a path that carries a line feed forges no log line, NUL and invalid
// UTF-8 reach the file escaped, and hundreds of 30 KB paths cannot fill the size-capped log.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent_fixture.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// Sends `target` as it stands in one GET and returns the answer's status (0 when none came).
int RawGet(int port, const std::string& target) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    size_t sent = 0;
    while (sent < req.size()) {
      ssize_t n = ::send(s, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buf[4096];
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(s);
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(AgentLog, RequestPathsForgeNoLineAndCannotFillTheLog) {
  TempDir dir;
  int port = testsupport::FreePort();
  AgentRun agent(dir);
  agent.Start({"-port", std::to_string(port), "-db", dir / "data/agent.db", "-no-browser", "-agent-key",
               "chave-de-teste-0123456789"});
  ASSERT_TRUE(testsupport::WaitFor([&] { return Healthy(port); }, 20s)) << agent.Log();

  // A line feed in the path, and what follows it dressed as a line of its own.
  const std::string forged = "2026/12/17 09:00:00 [Agent API] GET /api/v1/checkin -> 200 (3ms)";
  EXPECT_EQ(RawGet(port, "/x%0A2026/12/17%2009:00:00%20[Agent%20API]%20GET%20/api/v1/checkin%20-%3E%20200%20(3ms)"), 404);
  EXPECT_EQ(RawGet(port, "/nul%00x"), 404);
  EXPECT_EQ(RawGet(port, "/bad%FF%FE%0D"), 404);
  ASSERT_TRUE(agent.WaitForLog("/bad\\xff\\xfe\\r\" -> 404 (", 10s)) << agent.Log();
  std::string log = agent.Log();
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
  EXPECT_NE(log.find("[Agent API] GET \"/x\\n" + forged + "\" -> 404 ("), std::string::npos) << log;
  EXPECT_NE(log.find("[Agent API] GET \"/nul\\x00x\" -> 404 ("), std::string::npos) << log;
  EXPECT_EQ(log.find('\0'), std::string::npos);
  EXPECT_EQ(log.find("\xff"), std::string::npos);
  std::string bad;
  EXPECT_TRUE(AllLinesHaveTimePrefix(log, &bad)) << bad;

  // 330 paths of 30 KB: each costs one short line, so the service's 5 MiB log keeps its history.
  const size_t before = log.size();
  const std::string longPath = "/" + std::string(30000, 'a');
  for (int i = 0; i < 330; i++) ASSERT_EQ(RawGet(port, longPath), 404) << i;
  ASSERT_TRUE(testsupport::WaitFor([&] { return Count(agent.Log(), "…(30001 bytes) -> 404 (") == 330; }, 10s))
      << agent.Log().substr(before, 2000);
  const size_t grown = agent.Log().size() - before;
  EXPECT_LT(grown, 330u * 320) << "bytes de log por pedido: " << grown / 330;
  EXPECT_NE(agent.Log().find(">>> Quillora Hardware & Totem Agent"), std::string::npos);

  agent.child().Signal(SIGTERM);
  EXPECT_EQ(agent.child().Wait(15s), 0) << agent.Log();
}

}  // namespace
}  // namespace agenttest
