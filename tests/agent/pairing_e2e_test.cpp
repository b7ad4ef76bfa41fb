// Pairing an unpaired agent binary by code against the fake-cloud program: the refusals leave it
// unpaired, a failed first download still pairs, a good pairing pulls the participants and holds
// across a restart, and the kiosk's token appears in no answer and no log line.

#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::TempDir;

constexpr const char* kKey = "chave-de-pareamento-0123456789";
constexpr const char* kCode = "482913";
constexpr int kParticipants = 40;

// The fake-cloud program with one pairing code and its event's participants.
class CloudProgram {
 public:
  explicit CloudProgram(const TempDir& dir) : out_(dir / "fake-cloud.out") {
    testsupport::SpawnOptions o;
    o.stdoutPath = out_;
    child_ = testsupport::Child(QUILLORA_FAKE_CLOUD_BIN,
                                {"-pairing-code", kCode, "-event-id", "ev-par", "-participants",
                                 std::to_string(kParticipants)},
                                o);
    testsupport::WaitFor([&] { return URL().find(':', 6) != std::string::npos; }, 15s);
  }
  // "http://127.0.0.1:<port>" once the program is ready.
  std::string URL() const {
    std::string out = testsupport::ReadFile(out_);
    size_t at = out.find("FAKE_CLOUD_URL=");
    if (at == std::string::npos) return {};
    size_t end = out.find('\n', at);
    if (end == std::string::npos) return {};
    return out.substr(at + 15, end - at - 15);
  }
  int Port() const { return std::stoi(URL().substr(URL().rfind(':') + 1)); }
  // Queues a scripted answer (see the program's usage text).
  void Script(const json& s) {
    httplib::Client c("127.0.0.1", Port());
    auto r = c.Post("/_fake/script", s.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
  void ClearScripts() {
    httplib::Client c("127.0.0.1", Port());
    ASSERT_TRUE(c.Delete("/_fake/script"));
  }

 private:
  std::string out_;
  testsupport::Child child_;
};

struct Reply {
  int status = 0;
  std::string body;
  json j;
};

class Agent {
 public:
  Agent(const TempDir& dir, std::string db) : run_(dir), db_(std::move(db)), port_(testsupport::FreePort()) {}
  void Start() {
    // A cloud that is nowhere: pairing is told where the cloud is.
    run_.Start({"-port", std::to_string(port_), "-db", db_, "-no-browser", "-central",
                "http://127.0.0.1:" + std::to_string(testsupport::FreePort())},
               {{"AGENT_KEY", kKey}});
    ASSERT_TRUE(testsupport::WaitFor([&] { return Get("/health").status == 200; }, 20s)) << run_.Log();
  }
  void Stop() {
    run_.child().Signal(SIGTERM);
    ASSERT_TRUE(run_.child().Wait(20s).has_value()) << run_.Log();
    earlier_ += run_.Log() + run_.Out();
  }
  Reply Get(const std::string& path) { return Do("GET", path, ""); }
  Reply Post(const std::string& path, const json& body) { return Do("POST", path, body.dump()); }
  // Everything every run of the agent wrote.
  std::string Log() const { return earlier_ + run_.Log() + run_.Out(); }

 private:
  Reply Do(const std::string& method, const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(1);
    c.set_read_timeout(100);
    httplib::Headers h = {{"X-Agent-Key", kKey}};
    auto r = method == "GET" ? c.Get(path, h) : c.Post(path, h, body, "application/json");
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    out.j = json::parse(r->body, nullptr, false);
    return out;
  }

  AgentRun run_;
  std::string db_;
  int port_;
  std::string earlier_;
};

TEST(PairingE2E, RefusalsLeaveTheAgentUnpairedAndAGoodCodePairsForGood) {
  TempDir dir;
  CloudProgram cloud(dir);
  ASSERT_FALSE(cloud.URL().empty());
  const std::string dead = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
  Agent agent(dir, dir / "data/agent.db");
  agent.Start();
  ASSERT_EQ(agent.Get("/api/v1/status").j["paired"], false);

  struct Case {
    std::string what;
    json body;
    json script;  // scripted cloud answer for this case (null: none)
    std::string error_prefix;
  };
  const Case refusals[] = {
      {"blank code", {{"pairing_code", "   "}, {"cloud_url", cloud.URL()}, {"hostname", "Balcão X"}}, nullptr,
       "pairing_code é obrigatório"},
      {"cloud down", {{"pairing_code", kCode}, {"cloud_url", dead}}, nullptr, "erro de rede no pareamento: "},
      {"refused code", {{"pairing_code", "000000"}, {"cloud_url", cloud.URL()}}, nullptr,
       "pareamento rejeitado: código inválido ou expirado"},
      {"invalid answer",
       {{"pairing_code", kCode}, {"cloud_url", cloud.URL()}},
       {{"method", "POST"}, {"path", "/api/v1/sync/pairing"}, {"fault", "invalid_json"}},
       "formato de resposta inválido: "},
  };
  for (const auto& c : refusals) {
    if (!c.script.is_null()) cloud.Script(c.script);
    Reply r = agent.Post("/api/v1/pair", c.body);
    EXPECT_EQ(r.status, 400) << c.what << " " << r.body;
    EXPECT_EQ(r.j["success"], false) << c.what;
    EXPECT_TRUE(r.j.value("error", "").starts_with(c.error_prefix)) << c.what << " " << r.body;
    Reply st = agent.Get("/api/v1/status");
    EXPECT_EQ(st.j["paired"], false) << c.what;
    EXPECT_NE(st.j["hostname"], "Balcão X") << c.what;
  }

  // The first download fails: paired all the same, the failure told.
  cloud.Script({{"method", "GET"}, {"path", "/api/v1/events/ev-par/manifest"}, {"status", 500}, {"body", "{}"},
                {"times", -1}});
  Reply failing = agent.Post("/api/v1/pair", {{"pairing_code", kCode}, {"cloud_url", cloud.URL()}});
  ASSERT_EQ(failing.status, 200) << failing.body;
  EXPECT_TRUE(failing.j.value("initial_sync_error", "").find("500") != std::string::npos) << failing.body;
  EXPECT_EQ(failing.j["stats"]["total_participants"], 0);
  cloud.ClearScripts();

  Reply paired = agent.Post("/api/v1/pair", {{"pairing_code", kCode}, {"cloud_url", cloud.URL()}, {"hostname", "Entrada A"}});
  ASSERT_EQ(paired.status, 200) << paired.body;
  EXPECT_EQ(paired.j["message"], "Totem pareado com a nuvem com sucesso") << paired.body;
  EXPECT_FALSE(paired.j.contains("initial_sync_error")) << paired.body;
  EXPECT_EQ(paired.j["cloud_url"], cloud.URL());
  EXPECT_EQ(paired.j["data"]["event_id"], "ev-par");
  EXPECT_EQ(paired.j["data"]["endpoint_id"], "ep-1");
  EXPECT_FALSE(paired.j["data"].contains("token"));
  EXPECT_EQ(paired.j["stats"]["total_participants"], kParticipants);

  Reply st = agent.Get("/api/v1/status");
  EXPECT_EQ(st.j["paired"], true);
  EXPECT_EQ(st.j["onboarding_completed"], true);
  EXPECT_EQ(st.j["hostname"], "Entrada A");
  EXPECT_EQ(st.j["cloud_url"], cloud.URL());

  const std::string token = QueryText(dir / "data/agent.db", "SELECT value FROM agent_config WHERE key = 'token'");
  ASSERT_GT(token.size(), 20u);
  for (const auto& r : {failing, paired, st, agent.Get("/api/v1/bootstrap")})
    EXPECT_EQ(r.body.find(token), std::string::npos) << r.body;

  // A refused code later leaves this pairing whole.
  EXPECT_EQ(agent.Post("/api/v1/pair", {{"pairing_code", "000000"}}).status, 400);
  EXPECT_EQ(QueryText(dir / "data/agent.db", "SELECT value FROM agent_config WHERE key = 'token'"), token);

  agent.Stop();
  agent.Start();
  Reply again = agent.Get("/api/v1/status");
  EXPECT_EQ(again.j["paired"], true) << again.body;
  EXPECT_EQ(again.j["event_id"], "ev-par");
  EXPECT_EQ(again.j["total_participants"], kParticipants);
  agent.Stop();
  EXPECT_EQ(agent.Log().find(token), std::string::npos) << "the kiosk's token reached the log";
}

}  // namespace
}  // namespace agenttest
