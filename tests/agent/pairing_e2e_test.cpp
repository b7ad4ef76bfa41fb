// Pairing an unpaired agent binary by code against the fake-cloud program: the refusals leave it
// unpaired, a failed first download still pairs, a good pairing pulls the participants and holds
// across a restart, and the kiosk's token appears in no answer and no log line.

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"
#include "cloud_program.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::TempDir;

constexpr const char* kPairingKey = "chave-de-pareamento-0123456789";
constexpr const char* kCode = "482913";
constexpr int kParticipants = 40;

TEST(PairingE2E, RefusalsLeaveTheAgentUnpairedAndAGoodCodePairsForGood) {
  TempDir dir;
  CloudProgram cloud(dir, {"-pairing-code", kCode, "-event-id", "ev-par", "-participants", std::to_string(kParticipants)});
  ASSERT_FALSE(cloud.URL().empty());
  const std::string dead = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
  Agent agent(dir, dir / "data/agent.db", kPairingKey);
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
      {"a success without the kiosk's token",
       {{"pairing_code", kCode}, {"cloud_url", cloud.URL()}},
       {{"method", "POST"},
        {"path", "/api/v1/sync/pairing"},
        {"status", 200},
        {"body", R"({"success":true,"data":{"endpoint_id":"ep-1","tenant_id":"tn-1","event_id":"ev-par"}})"}},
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

  // After a restart on the same data the cloud that paired the kiosk still gets its token: a
  // check-in made now reaches it, once. (Started again with a -central that answers nowhere, the
  // agent follows the stored cloud URL; only the stored pairing vouches for it.)
  agent.Stop();
  agent.Start("", {}, {{"QUILLORA_SYNC_INTERVAL_MS", "300"}});
  Reply again = agent.Get("/api/v1/status");
  EXPECT_EQ(again.j["paired"], true) << again.body;
  EXPECT_EQ(again.j["event_id"], "ev-par");
  EXPECT_EQ(again.j["total_participants"], kParticipants);
  Reply checkin = agent.Post("/api/v1/checkin", {{"code", "QR-000001"}});
  ASSERT_EQ(checkin.status, 200) << checkin.body;
  EXPECT_TRUE(testsupport::WaitFor([&] { return cloud.Checkins().size() == 1; }, 20s)) << agent.Log();
  // Several loop cycles later it has still arrived once.
  EXPECT_TRUE(testsupport::WaitFor([&] { return agent.Get("/api/v1/status").j["sync"].value("total_pushed", 0) >= 1; }, 10s));
  std::this_thread::sleep_for(1s);
  json received = cloud.Checkins();
  ASSERT_EQ(received.size(), 1u) << received.dump();
  EXPECT_EQ(received.begin().value(), 1) << received.dump();
  EXPECT_EQ(agent.Log().find("credencial do totem não enviada"), std::string::npos) << agent.Log();
  agent.Stop();
  EXPECT_EQ(agent.Log().find(token), std::string::npos) << "the kiosk's token reached the log";
}

}  // namespace
}  // namespace agenttest
