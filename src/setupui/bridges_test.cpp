// The wizard's bridges to a stub agent on loopback, the pairing texts and the demonstration.

#include <regex>

#include "setupui/pair_text.h"
#include "setupui/server_testing.h"

namespace setupui {
namespace {

using namespace testing;
using nlohmann::json;

// Each row runs one error string through three classifiers. The cloud-refusal expectation is
// derived from the row itself: true exactly when the error contains "não pode receber a
// credencial". In these rows matching ignores case, and only errors with the "pareamento
// rejeitado" prefix are definitive. The bare "código inválido" gets the not-found text but stays
// retryable. An empty error gets the generic text, and an unrecognised one, raw bytes included, is
// appended unchanged after "Não foi possível conectar: ".
TEST(PairText, FriendlyTextsAndDefinitiveRefusals) {
  struct Row {
    std::string error, text;
    bool definitive;
  } rows[] = {
      {"pareamento rejeitado: código expirado", "Este código expirou. Gere um novo no painel (Totens → Adicionar totem).", true},
      {"PAREAMENTO REJEITADO: CÓDIGO NÃO ENCONTRADO", "Código não encontrado. Confira os números e tente de novo.", true},
      {"pareamento rejeitado: código invalido", "Código não encontrado. Confira os números e tente de novo.", true},
      {"código inválido", "Código não encontrado. Confira os números e tente de novo.", false},
      {"pairing not found", "Código não encontrado. Confira os números e tente de novo.", false},
      {"dial tcp: invalid address", "Código não encontrado. Confira os números e tente de novo.", false},  // "inv" first
      {"Timeout awaiting response", "Sem conexão com a internet. Verifique a rede deste computador e tente de novo.", false},
      {"lookup x: no such host", "Sem conexão com a internet. Verifique a rede deste computador e tente de novo.", false},
      {"rejeitado pelo servidor", "Não foi possível conectar: rejeitado pelo servidor", false},
      {"pareamento recusado: a nuvem http://127.0.0.1:3000 não pode receber a credencial do totem (x)",
       "O totem recusou o pareamento: a nuvem encontrada não é de confiança para receber a credencial do "
       "totem (não foi indicada na instalação nem é a nuvem oficial). Use a nuvem oficial ou peça ao suporte "
       "para indicar o endereço da nuvem.",
       false},
      {"", "Não foi possível conectar. Tente de novo.", false},
      {"erro \xff\xfe bruto", "Não foi possível conectar: erro \xff\xfe bruto", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(FriendlyPairError(r.error), r.text) << r.error;
    EXPECT_EQ(PairRejected(r.error), r.definitive) << r.error;
    // Builds the expectation from the row's own error, so the rows need no third flag.
    EXPECT_EQ(PairCloudRefused(r.error), r.error.find("não pode receber a credencial") != std::string::npos) << r.error;
  }
  EXPECT_EQ(CleanPreviewCode("abcd-1234"), "ABCD1234");
  // CleanPreviewCode upper-cases and drops dashes, spaces and the non-ASCII letter, so "ab cd-12
  // 3ã4" becomes "ABCD1234". CleanPairCode below only removes the dash and keeps the case.
  EXPECT_EQ(CleanPreviewCode("ab cd-12 3ã4"), "ABCD1234");
  EXPECT_EQ(CleanPairCode("ab-cd"), "abcd");
}

// Points the wizard at the given agent. It replaces restartScreen with a no-op, because a null one
// means the machine's own kiosk screen.
Config WithAgent(const std::string& url) {
  Config c;
  c.agentURL = url;
  c.restartScreen = [] {};
  return c;
}

// Pairing calls bootstrap first to get an agent key and then posts the code to /api/v1/pair with
// that key. Codes that are too short and oversized requests are refused before the agent is
// contacted.
TEST(WizardBridges, PairingThroughTheAgent) {
  StubAgent agent;
  agent.Script("/api/v1/bootstrap", 200, R"({"agent_key":"k-123"})");
  agent.Script("/api/v1/pair", 200,
               R"({"success":true,"data":{"event_name":"Feira <b>","name":"Entrada","kind":"totem"},)"
               R"("initial_sync_error":"cloud down","stats":{"total_participants":1280}})");
  Rig rig(WithAgent(agent.URL()));
  // "a-b-c" cleans to three characters, so it is answered with 400 and the agent is never asked.
  auto shortCode = rig.Page("POST", "/api/agent/pair", R"({"code":"a-b-c"})");
  EXPECT_EQ(shortCode.status, 400);
  EXPECT_EQ(json::parse(shortCode.body), json({{"ok", false}, {"error", "Digite o código que aparece no painel."}}));
  EXPECT_EQ(rig.Page("POST", "/api/agent/pair", std::string(5000, ' ')).status, 400);  // past the limit: no code
  // Neither refused request reached the stub, which proves validation happens before any bridge
  // call.
  EXPECT_TRUE(agent.Requests().empty());

  auto ok = rig.Page("POST", "/api/agent/pair", R"({"code":"ab-cd"})");
  ASSERT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("Feira \\u003cb\\u003e"), std::string::npos);
  // The agent's fields are renamed: name becomes totem_name and stats.total_participants becomes
  // participants. An initial_sync_error ("cloud down") turns into syncing: true.
  EXPECT_EQ(json::parse(ok.body), json({{"ok", true}, {"event_name", "Feira <b>"}, {"totem_name", "Entrada"},
                                        {"kind", "totem"}, {"participants", 1280}, {"syncing", true}}));
  auto seen = agent.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/v1/bootstrap");
  // The bootstrap call carries no key; the key it returns ("k-123") is what the pair call sends.
  EXPECT_EQ(seen[0].key, "");
  EXPECT_EQ(seen[1].key, "k-123");
  EXPECT_EQ(seen[1].contentType, "application/json");
  EXPECT_EQ(json::parse(seen[1].body), json({{"pairing_code", "abcd"}}));  // no cloud found yet: no cloud_url

  // Bootstrap refused: paired without a key; the agent's refusal through the friendly table.
  agent.Script("/api/v1/bootstrap", 403, "{}");
  // Bootstrap now answers 403, yet pairing is still attempted, with an empty key. The agent's 400
  // error goes through the same friendly table and is marked definitive.
  agent.Script("/api/v1/pair", 400, R"({"success":false,"error":"pareamento rejeitado: código expirado"})");
  auto refused = json::parse(rig.Page("POST", "/api/agent/pair", R"({"code":"ABCD1234"})").body);
  EXPECT_EQ(refused, json({{"ok", false}, {"definitive", true},
                           {"error", "Este código expirou. Gere um novo no painel (Totens → Adicionar totem)."}}));
  EXPECT_EQ(agent.Requests().back().key, "");
}

// With no agent listening, each bridge answers with its own fallback instead of a network error.
TEST(WizardBridges, AnAgentNotUpYet) {
  // The port comes back unused, so connecting to it fails at once.
  int dead = testsupport::FreePort();
  Rig rig(WithAgent("http://127.0.0.1:" + std::to_string(dead)));
  EXPECT_EQ(json::parse(rig.Page("POST", "/api/agent/pair", R"({"code":"abcd"})").body),
            json({{"ok", false}, {"error", "O programa do totem ainda não respondeu. Espere alguns segundos e tente de novo."}}));
  // An unreachable agent reads as offline, unpaired and with an empty printers array.
  EXPECT_EQ(json::parse(rig.Page("GET", "/api/agent").body), json({{"online", false}, {"paired", false}, {"printers", json::array()}}));
  EXPECT_EQ(json::parse(rig.Page("POST", "/api/agent/test-print", "{}").body),
            json({{"ok", false}, {"error", "Não foi possível enviar o teste."}}));
}

// Maps the agent's status document into the page's shape and forwards test prints. Each row
// rescripts /api/v1/status and reads /api/agent again.
TEST(WizardBridges, AgentStateAndTestPrint) {
  StubAgent agent;
  agent.Script("/api/v1/bootstrap", 200, R"({"agent_key":"k"})");
  Rig rig(WithAgent(agent.URL()));
  struct Row {
    int status;
    std::string body;
    json want;
  } rows[] = {
      {503, "{}", {{"online", false}, {"paired", false}, {"printers", json::array()}}},
      {200, "garbage",
       {{"online", true}, {"paired", false}, {"event_name", ""}, {"hostname", ""}, {"printers", json::array()},
        {"printer_ready", false}, {"printer_problem", ""}}},
      {200,
       R"({"hostname":"PC-1","paired":true,"event_name":"Feira","printer":{"name":"Z","ready":true,"problem":""},)"
       R"("usb":{"printers":[{"id":"usb-1","display_name":"","manufacturer":"Zebra","model":"ZD220","dpi":203,)"
       R"("firmware":"V1","commands":["ZPL"],"identified":true,"is_zebra":true,"serial_number":"S1"}]}})",
       {{"online", true}, {"paired", true}, {"event_name", "Feira"}, {"hostname", "PC-1"},
        {"printers", {{{"id", "usb-1"}, {"name", "ZD220"}, {"model", "ZD220"}, {"manufacturer", "Zebra"}, {"dpi", 203},
                       {"firmware", "V1"}, {"languages", {"ZPL"}}, {"identified", true}, {"zebra", true}, {"serial", "S1"}}}},
        {"printer_ready", true}, {"printer_problem", ""}}},
  };
  // A 503 reads as offline. A 200 with an unparsable body reads as online with every field at its
  // default. In the full row, the empty display_name falls back to the model ("ZD220"), commands
  // become languages, is_zebra becomes zebra, serial_number becomes serial and printer.ready
  // becomes printer_ready.
  for (const auto& r : rows) {
    agent.Script("/api/v1/status", r.status, r.body);
    EXPECT_EQ(json::parse(rig.Page("GET", "/api/agent").body), r.want) << r.body;
  }
  struct PrintRow {
    int status;
    std::string body;
    json want;
  } prints[] = {
      {202, "", {{"ok", true}}},
      {200, "{}", {{"ok", true}}},
      {409, R"({"error":"Impressora ocupada"})", {{"ok", false}, {"error", "Impressora ocupada"}}},
      {500, "<html>", {{"ok", false}, {"error", "Não foi possível enviar o teste."}}},
  };
  // 202 with an empty body and 200 with "{}" both count as ok. A 409 passes on the agent's own
  // error text. A 500 with a non-JSON body gets the generic failure text.
  for (const auto& p : prints) {
    agent.Script("/api/v1/print/test", p.status, p.body);
    EXPECT_EQ(json::parse(rig.Page("POST", "/api/agent/test-print", "{}").body), p.want) << p.status;
  }
  // The wizard forwards "{}" to the agent as the test-print body.
  EXPECT_EQ(agent.Requests().back().body, "{}");
}

// open-local restarts the kiosk screen once in every mode. finish restarts it a second time unless
// the install was "balcao", including when nothing was installed ("").
TEST(WizardBridges, FinishRestartsTheKioskScreenOnlyAfterAKioskInstall) {
  for (const std::string& mode : std::vector<std::string>{"balcao", "totem", ""}) {
    SCOPED_TRACE(mode);
    std::atomic<int> restarts{0};
    Config cfg;
    cfg.restartScreen = [&] { ++restarts; };
    // The elevation stub reports process id 0 at once, so /api/install succeeds without a real
    // elevated child.
    cfg.elevate = [](const std::vector<std::string>&, int64_t) -> common::Result<int> { return 0; };
    // Keeps the pause before the wizard stops short, so the wait below ends quickly.
    cfg.timing.finishPause = 10ms;
    Rig rig(cfg);
    if (!mode.empty()) { ASSERT_EQ(rig.Page("POST", "/api/install", json{{"mode", mode}}.dump()).status, 200); }
    EXPECT_EQ(json::parse(rig.Page("POST", "/api/open-local", "").body), json({{"ok", true}}));
    EXPECT_EQ(restarts, 1);
    // open-local leaves the server running; only finish stops it, after finishPause.
    EXPECT_FALSE(rig.srv->Stopped());
    EXPECT_EQ(json::parse(rig.Page("POST", "/api/finish", "").body), json({{"ok", true}}));
    ASSERT_TRUE(testsupport::WaitFor([&] { return rig.srv->Stopped(); }, 10s));
    // "balcao" expects 1; "totem" and "" expect 2.
    EXPECT_EQ(restarts, mode == "balcao" ? 1 : 2);
  }
}

// A preview Config runs the demonstration: answers are canned, and time advances through the rig's
// clock or the DemoTiming pauses. The kiosk screen must never be restarted.
TEST(WizardDemo, WalksFromCodeToDoneInOrder) {
  Config cfg;
  cfg.preview = true;
  cfg.restartScreen = [] { ADD_FAILURE() << "the demonstration touched the kiosk screen"; };
  // In field order these are printerDelay 5000ms, pairDelay 20ms, previewDelay 20ms, installStart
  // 10ms and installStep 10ms.
  cfg.demo = {5000ms, 20ms, 20ms, 10ms, 10ms};
  cfg.timing.finishPause = 10ms;
  Rig rig(cfg);
  auto state = json::parse(rig.Page("GET", "/api/state").body);
  EXPECT_EQ(state["preview"], true);
  EXPECT_EQ(state["service"], "não instalado");
  // "abc-123" cleans to six characters, so the length message comes back before any lookup.
  EXPECT_EQ(json::parse(rig.Page("POST", "/api/code/preview", R"({"code":"abc-123"})").body),
            json({{"ok", false}, {"error", "O código tem 8 letras e números. Confira no painel."}}));
  auto preview = json::parse(rig.Page("POST", "/api/code/preview", R"({"code":"2222-2222"})").body);
  EXPECT_EQ(preview["kind"], "balcao");
  EXPECT_EQ(preview["behavior"]["screensaver"], false);
  // expires_at must be a UTC timestamp to the second, ending in Z.
  EXPECT_TRUE(std::regex_match(preview["expires_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(json::parse(rig.Page("POST", "/api/code/preview", R"({"code":"00000000"})").body)["ok"], false);

  // The printer shows up a while after the first question.
  EXPECT_EQ(json::parse(rig.Page("GET", "/api/printers").body)["printers"], json::array());
  // The printer appears exactly at printerDelay: absent at 4999ms, present after one more
  // millisecond on the rig's clock.
  rig.clock.Advance(4999ms);
  EXPECT_EQ(json::parse(rig.Page("GET", "/api/printers").body)["printers"], json::array());
  rig.clock.Advance(1ms);
  EXPECT_EQ(json::parse(rig.Page("GET", "/api/printers").body)["printers"][0]["name"], "Zebra GC420t");

  // Measured on the real steady clock, not the rig's clock. The demo install must take at least
  // installStart plus six installStep pauses, 10ms + 60ms = 70ms.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(rig.Page("POST", "/api/install", R"({"mode":"totem"})").status, 200);
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig.Progress()["done"] == true; }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms + 6 * 10ms);
  auto p = rig.Progress();
  EXPECT_EQ(p["ok"], true);
  EXPECT_EQ(p["result"], json({{"healthy", true}, {"migrated", false}, {"version", "demo"}}));
  // Six step entries, matching the six installStep pauses counted above.
  EXPECT_EQ(p["steps"].size(), 6u);
  EXPECT_EQ(p["steps"]["files"]["detail"], "Instalado em C:\\Program Files\\Quillora Totem");
  // After the demo install the agent reads as online, although nothing was installed.
  EXPECT_EQ(json::parse(rig.Page("GET", "/api/agent").body)["online"], true);

  auto refused = json::parse(rig.Page("POST", "/api/agent/pair", R"({"code":"0000-0000"})").body);
  // A refused demo code is definitive and leaves the agent unpaired.
  EXPECT_EQ(refused["definitive"], true);
  EXPECT_EQ(json::parse(rig.Page("GET", "/api/agent").body)["paired"], false);
  auto paired = json::parse(rig.Page("POST", "/api/agent/pair", R"({"code":"ABCD2345"})").body);
  EXPECT_EQ(paired["participants"], 1280);
  auto agent = json::parse(rig.Page("GET", "/api/agent").body);
  EXPECT_EQ(agent["paired"], true);
  EXPECT_EQ(agent["hostname"], "BALCAO-01");
  EXPECT_EQ(agent["printers"], json::array());  // plugged in a while after the install
  // The printer shows up one more printerDelay after the install, on the rig's clock.
  rig.clock.Advance(5000ms);
  agent = json::parse(rig.Page("GET", "/api/agent").body);
  EXPECT_EQ(agent["printers"].size(), 1u);
  EXPECT_EQ(agent["printer_ready"], true);
  // Once the printer is ready, the demo's test print succeeds with an empty request body.
  EXPECT_EQ(json::parse(rig.Page("POST", "/api/agent/test-print", "").body), json({{"ok", true}}));
  EXPECT_EQ(json::parse(rig.Page("POST", "/api/finish", "").body), json({{"ok", true}}));
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig.srv->Stopped(); }, 10s));
}

}  // namespace
}  // namespace setupui
