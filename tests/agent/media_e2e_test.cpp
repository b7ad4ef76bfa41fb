// The panel's print settings end to end: the agent binary paired with the fake-cloud program and
// printing on a fake printer that remembers a 70 mm label. A pulled configuration with 50 mm
// settings is stored, measures the roll once and locks the local settings; one without them gives
// the kiosk its own settings back.

#include <filesystem>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud_program.h"
#include "db/store.h"
#include "fake_printer.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::TempDir;
using testsupport::WaitFor;

constexpr const char* kMediaKey = "chave-de-midia-0123456789";

// A database already paired with the fake cloud's event "ev-1".
void SeedPaired(const std::string& db, const std::string& token) {
  std::filesystem::create_directories(std::filesystem::path(db).parent_path());
  auto store = db::InitLocalDB(db);
  ASSERT_TRUE(store.has_value());
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"token", token}, {"endpoint_id", "ep-1"}, {"event_id", "ev-1"}, {"tenant_id", "tn-1"}})
    ASSERT_TRUE((*store)->SaveConfig(k, v).has_value());
  (*store)->Close();
}

}  // namespace

// Shared with the remote-order suite.
void SeedPairedDatabase(const std::string& db, const std::string& token) { SeedPaired(db, token); }

namespace {

TEST(MediaE2E, PanelPrintSettingsFromThePulledConfiguration) {
  TempDir dir;
  CloudProgram cloud(dir, {"-event-id", "ev-1"});
  ASSERT_FALSE(cloud.Token().empty());
  fakes::FakePrinter printer;
  printer.SetLabelLengthDots(559);  // 70 mm at 203 dpi
  const std::string db = dir / "data/agent.db";
  SeedPaired(db, cloud.Token());
  cloud.SetKioskConfig(json{{"behavior", {{"print", {{"width_mm", 100}, {"height_mm", 50}, {"dpi", 0}}}}}}.dump());

  Agent agent(dir, db, kMediaKey);
  agent.Start(cloud.URL(), {"-printer", printer.Target()});
  ASSERT_TRUE(WaitFor([&] { return agent.Get("/api/v1/printer/media").j.value("managed_by_panel", false); }, 30s))
      << agent.Log();
  EXPECT_EQ(QueryText(db, "SELECT value FROM agent_config WHERE key = 'totem_print'"),
            R"({"width_mm":100,"height_mm":50,"dpi":203,"media_type":"gap","fonts":{}})");
  ASSERT_TRUE(printer.WaitForJobs(1, 30s)) << agent.Log();
  EXPECT_EQ(printer.Jobs()[0].bytes, "~JC");
  EXPECT_TRUE(WaitFor([&] { return agent.Log().find("a impressora lembra de uma etiqueta de 70 mm e a bobina é de 50 mm: calibrando (job ") != std::string::npos; }, 10s))
      << agent.Log();
  EXPECT_EQ(QueryText(db, "SELECT value FROM agent_config WHERE key = 'label_calibrated_for'"), "50.0/gap/203/v2");
  Reply refused = agent.Post("/api/v1/printer/media", {{"width_mm", 100}, {"height_mm", 70}});
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(refused.j["managed_by_panel"], true);

  // The panel drops its print settings: the kiosk's own apply again.
  cloud.SetKioskConfig(json{{"totem", {{"kind", "totem"}, {"name", "Entrada"}}}}.dump());
  ASSERT_TRUE(WaitFor([&] {
    agent.Post("/api/v1/sync", json::object());
    return !agent.Get("/api/v1/printer/media").j.value("managed_by_panel", true);
  }, 30s)) << agent.Log();
  EXPECT_EQ(QueryText(db, "SELECT value FROM agent_config WHERE key = 'totem_print'"), "");
  Reply own = agent.Post("/api/v1/printer/media", {{"width_mm", 100}, {"height_mm", 50}});
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(own.j["calibrating"], false) << "the same roll is not measured again";
  EXPECT_LT(agent.Stop(), 15s);
  EXPECT_EQ(printer.JobCount(), 1u);
}

}  // namespace
}  // namespace agenttest
