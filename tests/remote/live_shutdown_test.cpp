// The agent binary stopped (SIGTERM) while the cloud floods its live stream with kiosk
// configurations: it ends cleanly every time, handles no event once its stop has gone past the
// synchroniser, and (under AddressSanitizer) touches nothing already destroyed.

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "db/store.h"
#include "fake_cloud.h"
#include "fake_cloud_live.h"
#include "fake_cloud_manifest.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;

// Handed to the agent as AGENT_KEY in its environment.
constexpr const char* kKey = "chave-do-stream-0123456789";
// The agent's log line for a handled kiosk configuration; it is waited for before the stop and
// must not appear after kEnded.
constexpr const char* kHandled = "Modo Descanso atualizado em tempo real";
constexpr const char* kEnded = "👋 Agente encerrado.";

TEST(LiveShutdown, SigtermDuringAFloodOfKioskConfigurations) {
  fake::FakeCloud cloud;
  fake::LiveCloud live(cloud);
  fake::ManifestCloud manifest(cloud, "ev1");
  constexpr int kRuns = 20;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("execução " + std::to_string(run + 1));
    testsupport::TempDir dir;
    const std::string token = cloud.IssueToken(std::chrono::hours(1));  // each run renews its own
    const std::string db = dir / "data/quillora_agent.db";
    {
      std::filesystem::create_directories(dir / "data");
      auto store = db::InitLocalDB(db);
      ASSERT_TRUE(store) << store.error().Text();
      ASSERT_TRUE((*store)->SaveConfigs(
          {{"endpoint_id", "ep-1"}, {"tenant_id", "tn-1"}, {"event_id", "ev1"}, {"token", token}}));
      (*store)->Close();
    }
    size_t streams_before = 0;
    // Connections accumulate across runs on the shared fake, so the answered (200) ones from
    // earlier runs are counted to wait below for this run's own stream.
    for (const auto& c : live.Connections()) streams_before += c.status == 200 ? 1 : 0;
    agenttest::AgentRun agent(dir);
    agent.Start({"-port", std::to_string(testsupport::FreePort()), "-db", db, "-no-browser", "-central", cloud.URL()},
                {{"AGENT_KEY", kKey}});
    ASSERT_TRUE(live.WaitForStreams(streams_before + 1, 1, 30s)) << agent.Log();

    std::atomic<bool> flooding{true};
    // Pushes configurations with a changing text until the agent has exited, so events keep
    // arriving throughout its shutdown.
    std::thread flood([&] {
      for (int i = 0; flooding; ++i) {
        std::string data = R"({"event_id":"ev1","kiosk_config":{"slides":[],"cta_text":"Bem-vindo )";
        data += std::to_string(i);
        data += R"("}})";
        live.Push("kiosk_config_updated", data);
        std::this_thread::sleep_for(200us);  // a pace the agent keeps up with, not a wait for anything
      }
    });
    // The SIGTERM goes only after an event was handled, so the stop lands in the middle of live
    // handling; the result is checked after the join.
    const bool handling = agent.WaitForLog(kHandled, 30s);
    agent.child().Signal(SIGTERM);
    auto status = agent.child().Wait(30s);
    flooding = false;
    flood.join();
    // Asserting only after the join matters: leaving the test with a joinable std::thread would
    // call std::terminate.
    ASSERT_TRUE(handling) << agent.Log();
    ASSERT_TRUE(status.has_value()) << "o agente não parou a tempo\n" << agent.Log();
    EXPECT_EQ(*status, 0) << agent.Log();
    const std::string log = agent.Log();
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    const size_t ended = log.find(kEnded);
    ASSERT_NE(ended, std::string::npos) << log;
    // Searching from the end line finds only events handled after the agent said it was done.
    EXPECT_EQ(log.find(kHandled, ended), std::string::npos) << "evento tratado depois do fim:\n" << log.substr(ended);
    // Cuts what the dead agent left open, so the next run starts with no open stream.
    live.EndAll(true);
    ASSERT_TRUE(testsupport::WaitFor([&] { return live.OpenStreams() == 0; }, 10s));
  }
}

}  // namespace
