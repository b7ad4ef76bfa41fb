// Label media, roll calibration, test print, default printer and USB endpoints over a real store,
// the started print queue printing on the fake printer, and the USB monitor over a simulated file.
#include <gtest/gtest.h>

#include "api/panel_print.h"
#include "common/log.h"
#include "db/store_testing.h"
#include "label/label_json.h"
#include "media_rig.h"

namespace mediatest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::WaitFor;

// The exact error text of the 409 answers given while the panel manages the print settings.
constexpr const char* kPanelMessage = "Este totem imprime do jeito definido no painel. Para mudar, ajuste o totem lá.";

// A kiosk document whose behavior.print member is the given value, which ApplyPanelPrint reads.
std::string Kiosk(const json& print) { return json{{"behavior", {{"print", print}}}, {"totem", {{"kind", "totem"}}}}.dump(); }
// A label config at 203 dpi; print_method is added only when given, so tests can leave it out.
json Label(double w, double h, std::string media = "gap", std::string method = "") {
  json j = {{"width_mm", w}, {"height_mm", h}, {"dpi", 203}, {"media_type", media}};
  if (!method.empty()) j["print_method"] = method;
  return j;
}
// Dots of a label length in millimetres at 203 dpi.
int Dots203(double mm) { return static_cast<int>(mm / 25.4 * 203 + 0.5); }

// ApplyPanelPrint returns true when it changes totem_print: valid settings are stored normalised
// (dpi 0 becomes 203, a missing media type becomes gap, non-object fonts become {}), anything else
// clears the value.
TEST(PanelPrint, StoresValidSettingsAndClearsOtherwise) {
  struct Case {
    const char* name;
    std::string doc;
    std::string stored;  // totem_print afterwards
  };
  const Case cases[] = {
      {"dpi 0 and no media type", Kiosk({{"width_mm", 100}, {"height_mm", 50}, {"dpi", 0}}),
       R"({"width_mm":100,"height_mm":50,"dpi":203,"media_type":"gap","fonts":{}})"},
      {"fonts are not the panel's", Kiosk({{"width_mm", 80}, {"height_mm", 40}, {"fonts", "x"}}),
       R"({"width_mm":80,"height_mm":40,"dpi":203,"media_type":"gap","fonts":{}})"},
      {"invalid height", Kiosk({{"width_mm", 100}, {"height_mm", 5}}), ""},
      {"wrong member type", Kiosk({{"width_mm", "cem"}, {"height_mm", 50}}), ""},
      {"print null", Kiosk(nullptr), ""},
      {"no behavior", R"({"totem":{"kind":"totem"}})", ""},
      {"not JSON", "{behavior", ""},
  };
  // One harness serves every case; the save before each case resets totem_print.
  apitest::Harness h;
  for (const auto& c : cases) {
    // From a stored valid value, so a clearing case shows as a change.
    h.store().SaveConfig("totem_print", R"({"width_mm":60,"height_mm":30,"dpi":203,"media_type":"gap","fonts":{}})");
    EXPECT_TRUE(api::ApplyPanelPrint(h.store(), c.doc)) << c.name;
    EXPECT_EQ(h.store().GetConfig("totem_print").value_or("?"), c.stored) << c.name;
    // Applying the same document twice proves the return value reports a change, not just success.
    EXPECT_FALSE(api::ApplyPanelPrint(h.store(), c.doc)) << c.name << ": the same text again changes nothing";
  }
}

// Once the panel manages printing, media and thermal-mode changes are refused, but calibration
// still runs and uses the panel's label.
TEST(PanelPrint, ManagedSettingsRefuseLocalChangesButNotCalibration) {
  MediaRig rig;
  rig.save("label_config", label::JSONText(*label::ParseLabelConfig(Label(100, 50).dump())));
  // The panel's 90x60 label replaces the local 100x50 as the effective setting, while label_config
  // keeps the local text.
  ASSERT_TRUE(api::ApplyPanelPrint(rig.store(), Kiosk(Label(90, 60))));
  const std::string before = rig.config("label_config");
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/v1/printer/media", Label(100, 70).dump()},
           {"/api/v1/printer/thermal-mode", R"({"mode":"transfer"})"},
           {"/api/v1/printer/media", "{not json"}}) {  // the body is not even read
    auto a = rig.PostRaw(path, body);
    EXPECT_EQ(a.status, 409) << path << " " << a.body;
    EXPECT_EQ(a.json, json({{"success", false}, {"managed_by_panel", true}, {"error", kPanelMessage}}));
  }
  EXPECT_EQ(rig.config("label_config"), before);
  auto media = rig.Get("/api/v1/printer/media");
  EXPECT_EQ(media.json["managed_by_panel"], true);
  EXPECT_EQ(media.json["config"]["height_mm"], 60);
  auto cal = rig.Post("/api/v1/printer/calibrate");
  EXPECT_EQ(cal.status, 202) << cal.body;
  EXPECT_EQ(cal.json["message"], "Calibração enviada: a impressora vai alimentar 2–3 etiquetas");
  // The roll key comes from the panel's height: 60 mm, gap, 203 dpi gives 60.0/gap/203/v2, not the
  // stored 50.
  EXPECT_EQ(rig.config("label_calibrated_for"), "60.0/gap/203/v2");
  ASSERT_TRUE(rig.printer().WaitForJobs(1, 10s));
  // Calibration sends ~JC as the printer's only job.
  EXPECT_EQ(rig.printer().Jobs()[0].bytes, "~JC");
}

// Saves whose failure the answer does not report are logged with their key and cause.
TEST(PanelPrint, FailedQuietSavesAreLogged) {
  MediaRig rig;
  // A second connection on the same store file installs triggers that make inserts of these keys
  // fail with the given message.
  db::testing::Raw raw(rig.dbPath());
  for (const char* key : {"totem_print", "label_calibrated_for"})
    ASSERT_EQ(raw.Exec(std::string("CREATE TRIGGER no_") + key + " BEFORE INSERT ON agent_config WHEN NEW.key = '" + key +
                       "' BEGIN SELECT RAISE(ABORT, 'disco cheio'); END;"),
              "");
  common::LogCapture log;
  // The panel settings are still reported as applied; only the log shows that the totem_print save
  // failed and why.
  EXPECT_TRUE(api::ApplyPanelPrint(rig.store(), Kiosk(Label(100, 50))));
  EXPECT_TRUE(log.Contains("totem_print")) << log.Text();
  EXPECT_TRUE(log.Contains("disco cheio")) << log.Text();

  rig.save("label_config", label::JSONText(*label::ParseLabelConfig(Label(100, 50).dump())));
  // With no roll recorded and its save blocked, the call returns false and the log names the roll
  // 50.0/gap/203/v2 it could not record.
  EXPECT_FALSE(rig.server().CalibrateIfRollChanged());
  EXPECT_TRUE(log.Contains("[Etiqueta] não foi possível anotar a bobina 50.0/gap/203/v2: ")) << log.Text();
  auto cal = rig.Post("/api/v1/printer/calibrate");
  // The calibrate endpoint still answers 202 and queues its one ~JC although recording the roll
  // fails.
  EXPECT_EQ(cal.status, 202) << cal.body;
  EXPECT_TRUE(log.Contains("label_calibrated_for")) << log.Text();
  EXPECT_EQ(rig.Payloads("CONFIG"), std::vector<std::string>{"~JC"});
}

// A roll change on a ZPL network printer: which changes measure the roll, and what is recorded.
TEST(RollCalibration, WhatAChangeQueues) {
  struct Case {
    const char* name;
    std::string prev_key;  // label_calibrated_for before ("" = never)
    json before;           // stored label_config (null = none)
    json post;             // media POST body
    int printer_mm;        // the length the printer remembers
    std::string key;       // label_calibrated_for after
    bool calibrating;
    bool job;  // a "~JC" reaches the printer
  };
  // The stored 100x50 gap label printed direct, the starting point of the first four cases.
  const json l100x50 = Label(100, 50, "gap", "direct");
  // Only a change of height or gap media alters the roll key; width and print method do not.
  // Continuous media records the new key without calibrating. For a first roll the printer is
  // asked its length: 406 dots is 50.8 mm, taken as agreeing with 50 mm, while 70 mm queues ~JC
  // after the answer, which still says not calibrating.
  const Case cases[] = {
      {"width only", "50.0/gap/203/v2", l100x50, Label(80, 50, "gap", "direct"), 50, "50.0/gap/203/v2", false, false},
      {"print method only", "50.0/gap/203/v2", l100x50, Label(100, 50, "gap", "transfer"), 50, "50.0/gap/203/v2",
       false, false},
      {"50 to 60 mm", "50.0/gap/203/v2", l100x50, Label(100, 60), 50, "60.0/gap/203/v2", true, true},
      {"continuous", "50.0/gap/203/v2", l100x50, Label(100, 60, "continuous"), 50, "60.0/continuous/203/v2", false,
       false},
      {"first roll, printer agrees (50.8 mm)", "", nullptr, Label(100, 50), 0, "50.0/gap/203/v2", false, false},
      {"first roll, printer remembers 70 mm", "", nullptr, Label(100, 50), 70, "50.0/gap/203/v2", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // printer_mm 0 means the fake printer remembers 406 dots; 70 mm gives Dots203(70) = 559.
    MediaRig rig({.label_dots = c.printer_mm > 0 ? Dots203(c.printer_mm) : 406});
    if (!c.prev_key.empty()) rig.save("label_calibrated_for", c.prev_key);
    if (!c.before.is_null()) rig.save("label_config", label::JSONText(*label::ParseLabelConfig(c.before.dump())));
    // The status query count is read before the POST so the wait below sees the query this change
    // causes.
    const int queries = rig.printer().StatusQueries();
    auto a = rig.Post("/api/v1/printer/media", c.post);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json["calibrating"], c.calibrating);
    EXPECT_EQ(rig.config("label_calibrated_for"), c.key);
    if (c.job) {
      ASSERT_TRUE(rig.printer().WaitForJobs(1, 15s));
      EXPECT_EQ(rig.printer().Jobs()[0].bytes, "~JC");
    } else {
      if (c.prev_key.empty()) {  // the first roll asks the printer first
        ASSERT_TRUE(WaitFor([&] { return rig.printer().StatusQueries() > queries; }, 15s));
      }
      // The pause gives any job that would follow the printer's answer time to be queued before
      // checking there is none.
      std::this_thread::sleep_for(1s);  // whatever would follow the answer has had its time
      EXPECT_TRUE(rig.Payloads("CONFIG").empty()) << rig.Payloads("CONFIG")[0];
    }
  }
}

TEST(RollCalibration, CalibrateEndpointRecordsTheRoll) {
  MediaRig rig;
  rig.save("label_config", label::JSONText(*label::ParseLabelConfig(Label(100, 50).dump())));
  rig.save("label_calibrated_for", "40.0/gap/203/v2");
  ASSERT_EQ(rig.Post("/api/v1/printer/calibrate").status, 202);
  EXPECT_EQ(rig.config("label_calibrated_for"), "50.0/gap/203/v2");
  EXPECT_FALSE(rig.server().CalibrateIfRollChanged());
  auto again = rig.Post("/api/v1/printer/media", Label(100, 50));
  EXPECT_EQ(again.json["calibrating"], false);
  EXPECT_EQ(rig.Payloads("CONFIG"), std::vector<std::string>{"~JC"});
}

// The default printer "usb": the calibration waits for a USB printer's language.
TEST(RollCalibration, LanguageWaitOverSimulatedDevices) {
  struct Case {
    const char* name;
    std::string printer;
    json appears;  // a device written to the file during the wait (null: none)
    std::string command;
    bool at_once;  // queued before the answer
  };
  // With default printer usb the command waits for a device's language: none within the wait sends
  // ~JC, an EPL device sends its own command, and a network target queues ~JC before the answer.
  const Case cases[] = {
      {"no USB printer: ZPL after the wait", "usb", nullptr, "~JC", false},
      {"an EPL printer appears", "usb", EPLDevice("LP1"), "\nxa\n", false},
      {"a network target does not wait", "", nullptr, "~JC", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Waiting for a device that comes gets time to spare; waiting for none, the short wait.
    MediaRig rig({.printer = c.printer, .usb = true, .timing = [&](api::Timing& t) {
                    // A long wait when a device will appear keeps the wait from ending before the
                    // monitor identifies it.
                    if (!c.appears.is_null()) t.language_wait = 20s;
                  }});
    // A recorded 40 mm roll makes the 50 mm POST a roll change, so every case calibrates.
    rig.save("label_calibrated_for", "40.0/gap/203/v2");
    const auto start = std::chrono::steady_clock::now();
    auto a = rig.Post("/api/v1/printer/media", Label(100, 50));
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json["calibrating"], true);
    if (c.at_once) {
      EXPECT_EQ(rig.Payloads("CONFIG"), std::vector<std::string>{c.command});
      continue;
    }
    // For a USB default nothing is queued yet when the answer arrives; the command follows the
    // wait.
    EXPECT_TRUE(rig.Payloads("CONFIG").empty());
    if (!c.appears.is_null()) rig.WriteUSB(json::array({c.appears}));
    ASSERT_TRUE(WaitFor([&] { return !rig.Payloads("CONFIG").empty(); }, 30s));
    EXPECT_EQ(rig.Payloads("CONFIG"), std::vector<std::string>{c.command});
    // No device: the whole (shortened) wait passed first.
    if (c.appears.is_null()) { EXPECT_GE(std::chrono::steady_clock::now() - start, 3s); }
  }
}

TEST(TestPrint, LabelSourceAndLanguage) {
  struct Case {
    const char* name;
    json config;     // stored label_config (null: none)
    int label_dots;  // what the printer remembers; -1: it does not answer
    bool epl_usb;    // default printer "usb" with an EPL printer in the file
    std::string source;
    double height;
    std::string language;
  };
  // label_source is configured with a stored label, detected when the printer reports a sensible
  // length (406 dots, 50.8 mm), and default at 50 mm when the length is absurd (40000 dots) or the
  // printer does not answer.
  const Case cases[] = {
      {"configured", Label(90, 40), 406, false, "configured", 40, "ZPL"},
      {"detected", nullptr, 406, false, "detected", 50.8, "ZPL"},
      {"absurd length is no information", nullptr, 40000, false, "default", 50, "ZPL"},
      {"silent printer", nullptr, -1, false, "default", 50, "ZPL"},
      {"EPL printer over USB", Label(100, 50), 406, true, "configured", 50, "EPL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A negative label_dots still starts the fake printer at 406 dots; the next line then silences
    // it.
    MediaRig rig({.printer = c.epl_usb ? "usb" : "", .usb = c.epl_usb, .label_dots = c.label_dots > 0 ? c.label_dots : 406});
    if (c.label_dots < 0) rig.printer().SetAnswerStatus(false);
    if (!c.config.is_null()) rig.save("label_config", label::JSONText(*label::ParseLabelConfig(c.config.dump())));
    if (c.epl_usb) {
      rig.WriteUSB(json::array({EPLDevice("LP1")}));
      // The test print would not know the printer's language until the monitor has identified the
      // EPL device.
      ASSERT_TRUE(WaitFor([&] { return rig.Get("/api/v1/usb").json["active"]["identified"] == true; }, 10s));
    }
    auto a = rig.Post("/api/v1/print/test");
    ASSERT_EQ(a.status, 202) << a.body;
    EXPECT_EQ(a.json["status"], "queued");
    EXPECT_EQ(a.json["message"], "Teste de impressão enfileirado");
    EXPECT_EQ(a.json["label_source"], c.source);
    EXPECT_EQ(a.json["label"]["height_mm"], c.height);
    EXPECT_EQ(a.json["language"], c.language);
    EXPECT_EQ(a.json["job"]["kind"], "TEST");
    auto payloads = rig.Payloads("TEST");
    ASSERT_EQ(payloads.size(), 1u);
    // Only the ZPL payload contains ^XA, which tells the two languages apart.
    EXPECT_EQ(payloads[0].find("^XA") != std::string::npos, c.language == "ZPL") << payloads[0];
  }
}

TEST(Media, GetAndSetMembers) {
  // 406 dots make the detected length 50.8 mm and the suggested height 50.
  MediaRig rig({.label_dots = 406});
  auto a = rig.Get("/api/v1/printer/media");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["configured"], false);
  EXPECT_TRUE(a.json["config"].is_null());
  EXPECT_EQ(a.json["summary"], "");
  EXPECT_EQ(a.json["suggested_config"]["height_mm"], 50);
  EXPECT_EQ(a.json["detected"]["length_mm"], 50.8);
  EXPECT_EQ(a.json["detected"]["known"], true);
  EXPECT_TRUE(a.json["suggestions"].is_array() && !a.json["suggestions"].empty()) << a.json["suggestions"];
  EXPECT_EQ(a.json["presets"].size(), 11u);
  EXPECT_TRUE(a.json["printer"].is_null());
  EXPECT_EQ(a.json["language"], "ZPL");
  EXPECT_EQ(a.json["managed_by_panel"], false);

  // dpi 0, no media type and no print method over stored settings that say transfer.
  rig.save("label_config", label::JSONText(*label::ParseLabelConfig(Label(100, 50, "mark", "transfer").dump())));
  auto set = rig.Post("/api/v1/printer/media", {{"width_mm", 80}, {"height_mm", 40}, {"dpi", 0}});
  ASSERT_EQ(set.status, 200) << set.body;
  // dpi 0 becomes 203 and the missing media type becomes gap rather than the stored mark, while
  // the missing print method keeps the stored transfer.
  EXPECT_EQ(set.json["config"]["dpi"], 203);
  EXPECT_EQ(set.json["config"]["media_type"], "gap");
  EXPECT_EQ(set.json["config"]["print_method"], "transfer");
  EXPECT_EQ(set.json["summary"], label::ParseLabelConfig(rig.config("label_config"))->String());
  auto got = rig.Get("/api/v1/printer/media");
  EXPECT_EQ(got.json["configured"], true);
  // suggested_config is only offered while nothing is configured.
  EXPECT_FALSE(got.json.contains("suggested_config"));
  EXPECT_EQ(got.json["config"]["width_mm"], 80);
}

TEST(Media, BadInputSavesAndQueuesNothing) {
  struct Case {
    const char* path;
    std::string body;
    std::string error;   // exact, or a prefix ending in ": "
    std::string reason;  // likewise, when the answer has one
  };
  // Each case fails validation; an error ending in ": " is a prefix because the rest carries the
  // parser's detail.
  const Case cases[] = {
      {"/api/v1/printer/media", R"({"width_mm":100,"height_mm":5})", "altura da etiqueta deve estar entre 10 e 300 mm"},
      {"/api/v1/printer/media", R"({"width_mm":100,"height_mm":50,"dpi":250})", "resolução deve ser 203, 300 ou 600 dpi"},
      {"/api/v1/printer/media", R"({"width_mm":"cem"})", "JSON inválido: "},
      {"/api/v1/printer/media", R"([1])", "JSON inválido: "},
      {"/api/v1/printer/thermal-mode", R"({"mode":"ribbon"})", "mode deve ser direct ou transfer"},
      {"/api/v1/printer/thermal-mode", R"({})", "mode deve ser direct ou transfer"},
      // The default printer's refusal keeps its one text; why goes in "reason".
      {"/api/v1/printer/default", R"({"target":"   "})", "destino de impressora inválido",
       "informe a impressora: IP:porta, usb ou o nome da fila"},
      {"/api/v1/printer/default", json{{"target", std::string(201, 'a')}}.dump(), "destino de impressora inválido",
       "o nome da impressora passa de 200 bytes"},
      {"/api/v1/printer/default", R"({"target":"a\nb"})", "destino de impressora inválido",
       "o nome da impressora tem quebra de linha ou caractere de controle"},
      {"/api/v1/printer/default", json{{"target", std::string("a\0b", 3)}}.dump(), "destino de impressora inválido",
       "o nome da impressora tem quebra de linha ou caractere de controle"},
      {"/api/v1/printer/default", R"({"target":" 192.168.1.150 "})", "destino de impressora inválido",
       "falta a porta no endereço 192.168.1.150: escreva-o com a porta, como 192.168.1.150:9100"},
      {"/api/v1/printer/default", R"({"target":"192.168.1.150:0"})", "destino de impressora inválido",
       "endereço de rede 192.168.1.150:0 inválido: "},
      {"/api/v1/printer/fonts", R"({"fonts":{"company":30}})", "tamanho da letra de empresa deve ficar entre 50% e 200%"},
      {"/api/v1/printer/fonts", R"({"fonts":{"name":"grande"}})", "JSON inválido: "},
  };
  MediaRig rig;
  for (const auto& c : cases) {
    auto a = rig.PostRaw(c.path, c.body);
    EXPECT_EQ(a.status, 400) << c.path << " " << c.body;
    // value() turns a missing reason into "", which matches cases that give no reason.
    for (const auto& [member, want] : {std::pair{"error", c.error}, std::pair{"reason", c.reason}}) {
      const std::string got = a.json.value(member, "");
      if (std::string_view(want).ends_with(": "))
        EXPECT_TRUE(got.starts_with(want)) << member << ": " << got;
      else
        EXPECT_EQ(got, want) << member << ": " << c.body;
    }
  }
  // No case saved a setting or queued a job, including the roll key a media change could record.
  for (const char* key : {"label_config", "default_printer", "label_fonts", "label_calibrated_for"})
    EXPECT_EQ(rig.config(key), "") << key;
  EXPECT_TRUE(rig.Jobs().empty());
}

TEST(Media, ThermalModeAndDefaultPrinter) {
  MediaRig rig;
  // The mode is accepted with spaces and a capital, and stored as direct.
  auto a = rig.Post("/api/v1/printer/thermal-mode", {{"mode", "  Direct "}});
  ASSERT_EQ(a.status, 202) << a.body;
  EXPECT_EQ(a.json["message"], "Modo térmica direta (sem fita) enviado e salvo na impressora");
  EXPECT_EQ(label::ParseLabelConfig(rig.config("label_config"))->PrintMethod, "direct");
  auto t = rig.Post("/api/v1/printer/thermal-mode", {{"mode", "transfer"}});
  EXPECT_EQ(t.json["message"], "Modo transferência térmica (com fita) enviado e salvo na impressora");
  // Each mode change queues one CONFIG job; the two payloads differ only in the mode command.
  EXPECT_EQ(rig.Payloads("CONFIG"), (std::vector<std::string>{"^XA^MTD^JUS^XZ", "^XA^MTT^JUS^XZ"}));
  EXPECT_EQ(rig.config("label_calibrated_for"), "") << "the print method is no part of the roll";

  // A second fake printer becomes the default: saved, probed, and its waiting job starts.
  fakes::FakePrinter other;
  // A job for the second printer waits in the store before that printer is the default.
  ASSERT_TRUE(rig.store().EnqueueJob(db::NewJob{"RAW", other.Target(), "^XA^FDespera^FS^XZ"}).has_value());
  // The padded target is saved trimmed; making it the default probes it and lets its waiting job
  // print.
  auto d = rig.Post("/api/v1/printer/default", {{"target", "  " + other.Target() + "  "}});
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(d.json, json({{"success", true}, {"default", other.Target()}}));
  EXPECT_EQ(rig.config("default_printer"), other.Target());
  ASSERT_TRUE(other.WaitForJobs(1, 10s));
  EXPECT_TRUE(WaitFor([&] { return other.StatusQueries() > 0; }, 10s));
  // This rig has no USB monitor, whatever the default printer is.
  EXPECT_EQ(rig.Get("/api/v1/usb").json["monitor"], "disabled");
}

TEST(USBEndpoints, WithoutMonitor) {
  MediaRig rig;
  EXPECT_EQ(rig.Get("/api/v1/usb").json, json({{"success", true}, {"printers", json::array()}, {"seq", 0}, {"monitor", "disabled"}}));
  EXPECT_EQ(rig.Post("/api/v1/usb/refresh").status, 202);
  auto start = std::chrono::steady_clock::now();
  // wait=0 answers at once, empty, whatever since says.
  auto now = rig.Get("/api/v1/usb/events?since=3&wait=0");
  EXPECT_EQ(now.json, json({{"success", true}, {"events", json::array()}, {"printers", json::array()}, {"seq", 0}}));
  // A wait is waited out (bounded by the shortened 2 s), so the page's watch is no tight loop.
  auto waited = rig.Get("/api/v1/usb/events?since=0&wait=60");
  EXPECT_EQ(waited.status, 200);
  // The 60 s wait is cut to usb_wait_max, 2 s here, so the call takes at least about that long.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
}

TEST(USBEndpoints, EventsOverTheSimulatedFile) {
  MediaRig rig({.printer = "usb", .usb = true, .timing = [](api::Timing& t) {
                  // A 4 s longest wait, checked at the end of the test.
                  t.usb_wait_max = 4s;
                }});
  auto empty = rig.Get("/api/v1/usb");
  EXPECT_EQ(empty.json["printers"], json::array());
  EXPECT_FALSE(empty.json.contains("active"));
  EXPECT_EQ(empty.json["default_target"], "usb");
  EXPECT_TRUE(empty.json["updated_at"].is_string());

  // A long poll answered by the plug.
  std::thread plug([&] {
    std::this_thread::sleep_for(200ms);
    rig.WriteUSB(json::array({ZPLDevice("ZBR1")}));
  });
  auto first = rig.Get("/api/v1/usb/events?since=0&wait=60");
  plug.join();
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_FALSE(first.json["events"].empty()) << first.body;
  EXPECT_EQ(first.json["events"][0]["type"], "connected");
  EXPECT_EQ(first.json["events"][0]["seq"], 1);
  ASSERT_TRUE(WaitFor([&] { return rig.Get("/api/v1/usb").json.contains("active"); }, 10s));

  rig.WriteUSB(json::array());
  ASSERT_TRUE(WaitFor([&] { return rig.Get("/api/v1/usb").json["printers"].empty(); }, 10s));
  // After one connect and one disconnect, since seq - 1 asks for exactly the last event.
  const int64_t seq = rig.Get("/api/v1/usb").json["seq"];
  auto after = rig.Get("/api/v1/usb/events?since=" + std::to_string(seq - 1));
  ASSERT_EQ(after.json["events"].size(), 1u) << after.body;
  EXPECT_EQ(after.json["events"][0]["type"], "disconnected");
  // A sequence from before a restart counts as 0: every event again.
  auto restarted = rig.Get("/api/v1/usb/events?since=" + std::to_string(seq + 100) + "&wait=60");
  EXPECT_EQ(restarted.json["events"].size(), static_cast<size_t>(seq));
  // Garbage is 0; nothing new: the (shortened) longest wait, then an empty list.
  auto start = std::chrono::steady_clock::now();
  // wait=sixty is read as 0, so this returns at once.
  auto idle = rig.Get("/api/v1/usb/events?since=" + std::to_string(seq) + "&wait=sixty");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "wait garbage is 0";
  EXPECT_EQ(idle.json["events"], json::array());
  start = std::chrono::steady_clock::now();
  auto full = rig.Get("/api/v1/usb/events?since=" + std::to_string(seq) + "&wait=60");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(full.json["events"], json::array());
  // With nothing new, the 60 s wait is cut to the 4 s longest wait before the empty list.
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 20s);
  EXPECT_EQ(rig.Post("/api/v1/usb/refresh").json, json({{"success", true}}));
}

// A shutdown while a long poll, a language wait and a job follow-up are under way ends in time.
TEST(USBEndpoints, ShutdownEndsLongPollAndBackgroundWaits) {
  // Each wait here is far longer than the 8 s the shutdown may take, so only Shutdown can end them
  // in time.
  MediaRig rig({.printer = "usb", .usb = true, .timing = [](api::Timing& t) {
                  t.usb_wait_max = 25s;
                  t.language_wait = 90s;
                  t.language_step = 2s;
                  t.job_follow = 40s;
                  t.job_poll = 500ms;
                }});
  rig.save("label_calibrated_for", "40.0/gap/203/v2");
  // The usb default with no device starts a language wait of up to 90 s.
  ASSERT_EQ(rig.Post("/api/v1/printer/media", Label(100, 50)).json["calibrating"], true);  // language wait
  // The calibrate job starts a follow-up of up to 40 s polled every 500 ms.
  ASSERT_EQ(rig.Post("/api/v1/printer/calibrate").status, 202);                            // job follow-up
  std::atomic<bool> answered{false};
  std::thread poll([&] {
    rig.Get("/api/v1/usb/events?since=0&wait=25");
    answered = true;
  });
  // The pause lets the long poll reach the server before Shutdown begins.
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(rig.Shutdown(), 8s);
  poll.join();
  // The long poll got an answer instead of its connection just being left open.
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace mediatest
