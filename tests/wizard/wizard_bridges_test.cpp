// The wizard's bridges on a real wizard server over loopback with the shared fake peers: the fake
// cloud's code preview (every outcome, and the cached cloud the pairing hands the agent), where the
// wizard looks for a cloud, and the fake USB printer seen by the wizard's own monitor.

#include <algorithm>

#include <gtest/gtest.h>

#include "cloud/cloud_trust.h"
#include "common/text.h"
#include "fake_cloud.h"
#include "fake_cloud_preview.h"
#include "setupui/server_testing.h"
#include "support/latch.h"
#include "usb_fake_printer.h"

namespace setupui {
namespace {

using namespace testing;
using nlohmann::json;
using Outcome = fake::PreviewCloud::Outcome;

// The USB devices are read below one simulated root for the whole process, set before any test.
class SimRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TempDir>();
    path = dir_->path();
    ::setenv("QUILLORA_SIM_ROOT", path.c_str(), 1);
  }
  static inline std::string path;

 private:
  std::unique_ptr<testsupport::TempDir> dir_;
};
[[maybe_unused]] auto* const kSimRoot = ::testing::AddGlobalTestEnvironment(new SimRoot);

// Environment variables set for one test.
class Env {
 public:
  Env(std::initializer_list<std::pair<const char*, std::string>> vars) {
    for (const auto& [k, v] : vars) {
      names_.push_back(k);
      ::setenv(k, v.c_str(), 1);
    }
  }
  ~Env() {
    for (const auto& k : names_) ::unsetenv(k.c_str());
  }

 private:
  std::vector<std::string> names_;
};

json Page(Rig& rig, const std::string& method, const std::string& path, const std::string& body = "") {
  auto a = rig.Page(method, path, body);
  EXPECT_EQ(a.status, 200) << method << " " << path << " " << a.body;
  return json::parse(a.body, nullptr, false);
}

const std::string kNoCloud =
    "Não consegui falar com o servidor do Quillora. Confira a internet deste computador; se ela estiver "
    "funcionando, o suporte precisa verificar o servidor.";

TEST(WizardFakeCloud, PreviewOfEachOutcomeAndTheCloudHandedToTheAgent) {
  fake::FakeCloud cloud;
  fake::PreviewCloud preview(cloud);
  fake::PreviewCloud::Card card;
  card.behavior = {{"print_badge", true}, {"print", {{"mode", "label"}, {"width_mm", 60}, {"height_mm", 40}}}, {"x", {1}}};
  card.event_location = "";  // empty members are left out of the answer
  preview.SetCard("ABCD1234", card);
  preview.SetOutcome("REFUSED1", Outcome::kRefused);
  preview.SetOutcome("NOTFOUND", Outcome::kNotFound);
  preview.SetOutcome("TOOMANY1", Outcome::kTooMany);
  preview.SetOutcome("DOWN5030", Outcome::kUnavailable);
  preview.SetOutcome("STALLED1", Outcome::kStall);
  Env env{{"CENTRAL_API_URL", cloud.URL()}, {"QUILLORA_DISCOVERY", "off"}};
  StubAgent agent;
  agent.Script("/api/v1/bootstrap", 200, R"({"agent_key":"k"})");
  agent.Script("/api/v1/pair", 400, R"({"success":false,"error":"x"})");
  Config cfg;
  cfg.agentURL = agent.URL();
  cfg.timing.previewBudget = 4000ms;  // the stall's cost; loopback answers take milliseconds
  Rig rig(cfg);
  // The cloud URL the next pairing hands the agent ("" when none is sent).
  auto handed = [&] {
    Page(rig, "POST", "/api/agent/pair", R"({"code":"abcd"})");
    auto body = json::parse(agent.Requests().back().body);
    EXPECT_EQ(body["pairing_code"], "abcd");
    return body.value("cloud_url", std::string());
  };
  EXPECT_EQ(handed(), "") << "no cloud was reached yet";

  const std::string notFound = "Código não encontrado ou vencido. Confira no painel ou gere outro em Totens → Adicionar totem.";
  struct Row {
    std::string typed, sent;
    json want;
    bool cached;
  } rows[] = {
      {"abcd-1234", "ABCD1234",
       {{"ok", true}, {"event_name", "Evento de Teste"}, {"totem_name", "Totem Entrada"}, {"kind", "totem"},
        {"profile_name", "Padrão"}, {"behavior", card.behavior}, {"expires_at", "2030-01-01T00:15:00Z"}},
       true},
      {"refused1", "REFUSED1", {{"ok", false}, {"error", notFound}}, true},
      {"Not Found", "NOTFOUND", {{"ok", true}}, true},
      {"unknown1", "UNKNOWN1", {{"ok", false}, {"error", notFound}}, true},  // never scripted: refused
      {"TOOMANY1", "TOOMANY1", {{"ok", false}, {"error", "Muitas tentativas. Espere alguns minutos e tente de novo."}}, true},
      {"DOWN-5030", "DOWN5030",
       {{"ok", false}, {"error", "O servidor do Quillora está com problema agora. Tente de novo em instantes."}}, false},
      {"abcd-1234", "ABCD1234", {{"ok", true}, {"event_name", "Evento de Teste"}}, true},  // found again
      {"stalled1", "STALLED1",
       {{"ok", false},
        {"error", "Não consegui falar com o servidor do Quillora. Confira a internet deste computador e tente de novo."}},
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.typed);
    auto got = Page(rig, "POST", "/api/code/preview", json{{"code", r.typed}}.dump());
    if (r.want.size() == 2 && r.want.contains("event_name")) {
      EXPECT_EQ(got["ok"], true);
      EXPECT_EQ(got["event_name"], r.want["event_name"]);
    } else {
      EXPECT_EQ(got, r.want);
    }
    EXPECT_EQ(preview.Asked().back(), r.sent);
    EXPECT_EQ(handed(), r.cached ? cloud.URL() : "");
  }
  EXPECT_EQ(preview.Asked().size(), std::size(rows));

  // Six characters: the eight-characters text and no request at all.
  cloud.ClearLog();
  EXPECT_EQ(Page(rig, "POST", "/api/code/preview", R"({"code":"ABC-123"})"),
            json({{"ok", false}, {"error", "O código tem 8 letras e números. Confira no painel."}}));
  EXPECT_TRUE(cloud.Requests().empty());
  cloud.Stop();  // releases the stalled answer while its route's owner still lives
}

TEST(WizardFakeCloud, ADeadCloudFromTheEnvironmentIsTheOnlyOneTried) {
  fake::FakeCloud seed;  // a live node that must not be asked
  fake::PreviewCloud preview(seed);
  preview.SetCard("ABCD1234", {});
  Env env{{"CENTRAL_API_URL", "http://127.0.0.1:" + std::to_string(testsupport::FreePort())}, {"QUILLORA_NODES", seed.URL()}};
  ::unsetenv("QUILLORA_DISCOVERY");
  Rig rig;
  EXPECT_EQ(Page(rig, "POST", "/api/code/preview", R"({"code":"ABCD1234"})"), json({{"ok", false}, {"error", kNoCloud}}));
  EXPECT_TRUE(seed.Requests().empty());
}

// A cloud the wizard merely found answering on this computer (here a plain-http node seed, which
// the agent would not trust with the kiosk's token) is asked for no preview, so it never sees the
// code, and is not handed to the agent's pairing as the operator's cloud.
TEST(WizardFakeCloud, ACloudFoundOnThisComputerIsNotHandedToThePairing) {
  fake::FakeCloud seed;
  fake::PreviewCloud preview(seed);
  preview.SetCard("ABCD1234", {});
  Env env{{"QUILLORA_NODES", seed.URL()}};
  for (const char* k : {"QUILLORA_DISCOVERY", "CENTRAL_API_URL", "QUILLORA_CLOUD_URL"}) ::unsetenv(k);
  StubAgent agent;
  agent.Script("/api/v1/bootstrap", 200, R"({"agent_key":"k"})");
  agent.Script("/api/v1/pair", 400, R"({"success":false,"error":"x"})");
  Config cfg;
  cfg.agentURL = agent.URL();
  cfg.timing.cloudProbe = cfg.timing.nodeBudget = cfg.timing.previewBudget = 60s;
  Rig rig(cfg);
  Page(rig, "POST", "/api/code/preview", R"({"code":"ABCD1234"})");
  EXPECT_TRUE(preview.Asked().empty());
  EXPECT_FALSE(seed.Requests().empty()) << "the seed was looked at";
  Page(rig, "POST", "/api/agent/pair", R"({"code":"abcd"})");
  auto body = json::parse(agent.Requests().back().body);
  EXPECT_EQ(body["pairing_code"], "abcd");
  EXPECT_FALSE(body.contains("cloud_url")) << body.dump();
}

TEST(WizardFakeCloud, NodeSeedsSplitAtCommasSemicolonsAndSpacesButNotTabs) {
  fake::FakeCloud a, b, c, d, e;
  std::vector<std::unique_ptr<fake::PreviewCloud>> previews;
  for (auto* cl : {&a, &b, &c, &d, &e}) {
    previews.push_back(std::make_unique<fake::PreviewCloud>(*cl));
    previews.back()->SetCard("ABCD1234", {});
  }
  Env env{{"QUILLORA_NODES", a.URL() + "," + b.URL() + ";" + c.URL() + " " + d.URL() + "\t" + e.URL()}};
  // Named by the operator, as a node the agent would trust with the kiosk's token must be.
  for (auto* cl : {&a, &b, &c, &d, &e}) cloud::NameCloudURL(cl->URL(), cloud::NamedBy::kSettings);
  ::unsetenv("QUILLORA_DISCOVERY");
  ::unsetenv("CENTRAL_API_URL");
  ::unsetenv("QUILLORA_CLOUD_URL");
  Config cfg;
  // The seeds answer at once; a sanitizer build on busy cores may still take seconds to.
  cfg.timing.cloudProbe = cfg.timing.nodeBudget = cfg.timing.previewBudget = 60s;
  Rig rig(cfg);
  auto got = Page(rig, "POST", "/api/code/preview", R"({"code":"ABCD1234"})");
  EXPECT_EQ(got["ok"], true) << got.dump();
  EXPECT_EQ(got["event_name"], "Evento de Teste");
  for (auto* cl : {&a, &b, &c}) EXPECT_FALSE(cl->Requests().empty()) << cl->URL() << " was no seed";
  for (auto* cl : {&d, &e}) EXPECT_TRUE(cl->Requests().empty()) << cl->URL() << " was split at a tab";
  size_t asked = 0;
  for (const auto& p : previews) asked += p->Asked().size();
  EXPECT_EQ(asked, 1u);
}

// The wizard's printer list until `pred` holds (30 s at most); the last list.
json PrintersUntil(Rig& rig, const std::function<bool(const json&)>& pred) {
  json list;
  EXPECT_TRUE(testsupport::WaitFor([&] {
    list = Page(rig, "GET", "/api/printers")["printers"];
    return pred(list);
  }, 30s, 100ms)) << list.dump();
  return list;
}

TEST(WizardUSBPrinters, APrinterPluggedInMidRunShowsUpIdentifiedAndLeaves) {
  Rig rig;
  EXPECT_EQ(Page(rig, "GET", "/api/printers"), json({{"printers", json::array()}}));
  std::this_thread::sleep_for(1500ms);  // the monitor has polled the empty bus
  EXPECT_EQ(Page(rig, "GET", "/api/printers"), json({{"printers", json::array()}}));

  usbtest::FakeUSBPrinterOptions o;
  o.minor = 1;
  usbtest::FakeUSBPrinter printer(SimRoot::path, o);
  auto list = PrintersUntil(rig, [](const json& l) { return l.size() == 1 && l[0]["identified"] == true; });
  ASSERT_EQ(list.size(), 1u);
  // The system's device path, which lower-cases the serial number.
  EXPECT_EQ(list[0]["id"], common::ToLower(printer.DevicePath()));
  list[0].erase("id");
  EXPECT_EQ(list[0], json({{"dpi", 203},
                           {"firmware", "V84.20.18Z"},
                           {"identified", true},
                           {"languages", {"ZPL", "EPL"}},
                           {"manufacturer", "Zebra Technologies"},
                           {"model", "ZD220"},
                           {"name", "Zebra ZD220 (203 dpi)"},
                           {"serial", "ZBR123"},
                           {"zebra", true}}));

  printer.Unplug();
  PrintersUntil(rig, [](const json& l) { return l.empty(); });
}

TEST(WizardUSBPrinters, TwentyRacingFirstCallsStartOneMonitor) {
  usbtest::FakeUSBPrinterOptions o;
  o.minor = 2;
  usbtest::FakeUSBPrinter printer(SimRoot::path, o);
  Rig rig;
  testsupport::Latch go(20);
  std::vector<int> statuses(20);
  std::vector<std::jthread> callers;
  for (int i = 0; i < 20; ++i) {
    callers.emplace_back([&, i] {
      go.ArriveAndWait();
      auto a = rig.Page("GET", "/api/printers");
      statuses[i] = a.status;
      EXPECT_TRUE(json::parse(a.body, nullptr, false)["printers"].is_array()) << a.body;
    });
  }
  callers.clear();
  for (int s : statuses) EXPECT_EQ(s, 200);
  PrintersUntil(rig, [](const json& l) { return l.size() == 1 && l[0]["identified"] == true; });
  std::this_thread::sleep_for(3000ms);  // three more polls
  auto queries = printer.Queries();
  EXPECT_EQ(std::count(queries.begin(), queries.end(), "~HI"), 1) << "one identification only";
}

// Each poll of the demonstration's install shows finished steps in order, then at most the one
// running, then nothing; the delays are lower bounds only.
TEST(WizardDemo, StepsInOrderAndDelaysAsLowerBounds) {
  Config cfg;
  cfg.preview = true;
  cfg.restartScreen = [] { ADD_FAILURE() << "the demonstration touched the kiosk screen"; };
  cfg.demo.pairDelay = 300ms;
  cfg.demo.previewDelay = 200ms;
  cfg.demo.installStart = 100ms;
  cfg.demo.installStep = 150ms;
  Rig rig(cfg);
  auto timed = [&](const std::string& path, const std::string& code) {
    auto from = std::chrono::steady_clock::now();
    auto got = Page(rig, "POST", path, json{{"code", code}}.dump());
    return std::pair{got, std::chrono::steady_clock::now() - from};
  };
  auto [preview, previewTook] = timed("/api/code/preview", "abcd-2345");
  EXPECT_EQ(preview["kind"], "totem");
  EXPECT_GE(previewTook, 200ms);
  auto [refused, pairTook] = timed("/api/agent/pair", "1111-1111");
  EXPECT_EQ(refused, json({{"ok", false}, {"definitive", true},
                           {"error", "Código não encontrado. Confira os números e tente de novo."}}));
  EXPECT_GE(pairTook, 300ms);

  const std::vector<std::string> order = {"prepare", "files", "data", "service", "shortcuts", "start"};
  auto from = std::chrono::steady_clock::now();
  ASSERT_EQ(rig.Page("POST", "/api/install", R"({"mode":"totem"})").status, 200);
  json p;
  int polls = 0;
  ASSERT_TRUE(testsupport::WaitFor([&] {
    p = rig.Progress();
    ++polls;
    size_t i = 0;
    while (i < order.size() && p["steps"].contains(order[i]) && p["steps"][order[i]]["status"] == "ok") ++i;
    if (i < order.size() && p["steps"].contains(order[i])) { EXPECT_EQ(p["steps"][order[i]]["status"], "run") << p.dump(); }
    if (i < order.size()) ++i;
    for (; i < order.size(); ++i) EXPECT_FALSE(p["steps"].contains(order[i])) << "out of order: " << p.dump();
    if (p["done"] == true) { EXPECT_EQ(p["steps"].size(), order.size()) << p.dump(); }
    return p["done"] == true;
  }, 60s, 5ms));
  EXPECT_GE(std::chrono::steady_clock::now() - from, 100ms + 6 * 150ms);
  EXPECT_GT(polls, 6);
  EXPECT_EQ(p["ok"], true);
  EXPECT_EQ(p["steps"]["start"], json({{"status", "ok"}, {"detail", "Funcionando"}}));
}

}  // namespace
}  // namespace setupui
