// A kiosk configuration stored before nesting was capped (100,000 levels deep) must not crash the
// agent binary at every start: the page's first calls treat it as absent and the agent keeps serving.

#include <signal.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"
#include "db/store.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

constexpr const char* kDeepJSONKey = "chave-de-teste-0123456789";

TEST(DeepJsonE2E, ARestartOverAStoredTooDeepConfigurationKeepsServing) {
  TempDir dir;
  const std::string db = dir / "data/quillora_agent.db";
  {
    std::filesystem::create_directories(dir / "data");
    auto store = db::InitLocalDB(db);
    ASSERT_TRUE(store) << store.error().Text();
    // The configuration nests 100,000 arrays and is written straight through the store, so the
    // agent finds it already saved when it starts.
    const std::string deep = R"({"slides":[],"deep":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Closed before the agent starts, so the binary opens the file alone.
    ASSERT_TRUE((*store)->SaveConfig("kiosk_config", deep));
    (*store)->Close();
  }
  const int port = testsupport::FreePort();
  AgentRun agent(dir);
  agent.Start({"-port", std::to_string(port), "-db", db, "-no-browser"}, {{"AGENT_KEY", kDeepJSONKey}});
  ASSERT_TRUE(testsupport::WaitFor([&] { return Healthy(port); }, 20s)) << agent.Log();

  httplib::Client api("127.0.0.1", port);
  api.set_read_timeout(10);
  const httplib::Headers key{{"X-Agent-Key", kDeepJSONKey}};
  auto cfg = api.Get("/api/v1/kiosk-config", key);
  ASSERT_TRUE(cfg) << agent.Log();
  EXPECT_EQ(cfg->status, 200) << cfg->body;
  auto doc = nlohmann::json::parse(cfg->body, nullptr, false);
  // The stored text is not passed back: "deep" is absent from the configuration the page receives.
  EXPECT_FALSE(doc["kiosk_config"].contains("deep")) << cfg->body;
  // A write after the configuration has been read shows the agent still handles calls, not only
  // /health.
  auto mode = api.Post("/api/v1/totem/mode", key, R"({"mode":"staff"})", "application/json");
  ASSERT_TRUE(mode) << agent.Log();
  EXPECT_EQ(mode->status, 200) << mode->body;
  EXPECT_TRUE(Healthy(port));

  agent.child().Signal(SIGTERM);
  // A clean SIGTERM stop has to end with status 0 within 12 s.
  EXPECT_EQ(agent.child().Wait(12s), 0) << agent.Log();
}

}  // namespace
}  // namespace agenttest
