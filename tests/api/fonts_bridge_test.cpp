// Font-scale endpoints, the remote print bridge and the printer report over a real store and the
// fake printer.
#include <gtest/gtest.h>

#include "cloud/print_bridge.h"
#include "label/label_json.h"
#include "media_rig.h"

namespace mediatest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::WaitFor;

// Stores one participant of event "ev1" whose QR code is "QR-" followed by the id. The company
// holds embedded double quotes, so anything that renders or serialises it has to escape them.
void AddParticipant(db::LocalStore& store, const std::string& id, const std::string& name) {
  db::ParticipantRecord p;
  p.ID = id;
  p.EventID = "ev1";
  p.Name = name;
  p.QRCode = "QR-" + id;
  p.Company = "Acme \"Ltda\"";
  p.Category = "Visitante";
  ASSERT_TRUE(store.UpsertParticipants("ev1", {p}).has_value());
}

// Query parameters change only the "preview" scales. "fonts" still reports what was saved. A
// parameter that is not a number, such as name=grande, leaves the saved 150 in place, while
// company=120 is added. An out-of-range value, like company=30 against the 50–200 limits, is
// refused with a 400.
TEST(Fonts, PreviewScalesFromTheQuery) {
  MediaRig rig;
  rig.save("label_config", R"({"width_mm":100,"height_mm":50,"dpi":203,"media_type":"gap"})");
  // Saves the name scale before the query, so the test can check that the stored value survives a
  // preview.
  ASSERT_EQ(rig.Post("/api/v1/printer/fonts", {{"fonts", {{"name", 150}}}}).status, 200);
  auto a = rig.Get("/api/v1/printer/fonts?name=grande&company=120");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["fonts"], json({{"name", 150}}));
  EXPECT_EQ(a.json["preview"], json({{"name", 150}, {"company", 120}}));
  EXPECT_EQ(a.json["layout"], "event_template");
  EXPECT_EQ(a.json["language"], "ZPL");
  EXPECT_EQ(a.json["min"], 50);
  EXPECT_EQ(a.json["max"], 200);
  EXPECT_EQ(a.json["width_mm"], 100);
  EXPECT_EQ(a.json["height_mm"], 48);  // the page length the payload declares: 2 mm kept free
  EXPECT_TRUE(a.json["svg"].get<std::string>().starts_with("<svg")) << a.json["svg"];
  // 30 is below the 50 minimum, so the error names the field ("empresa") and the allowed range.
  auto bad = rig.Get("/api/v1/printer/fonts?company=30");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json["error"], "tamanho da letra de empresa deve ficar entre 50% e 200%");
}

// A post replaces the whole stored set rather than merging into it. After {"name":0}, the earlier
// "place" is gone too. A set in which every scale is zero is stored as empty text and read back as
// an empty object.
TEST(Fonts, SaveZeroStoresEmptyText) {
  MediaRig rig;
  ASSERT_EQ(rig.Post("/api/v1/printer/fonts", {{"fonts", {{"name", 120}, {"place", 80}}}}).json["fonts"],
            json({{"name", 120}, {"place", 80}}));
  EXPECT_EQ(rig.config("label_fonts"), R"({"name":120,"place":80})");
  // Only "name" is sent here. Because the whole set is replaced and the one value is zero, nothing
  // remains to store.
  ASSERT_EQ(rig.Post("/api/v1/printer/fonts", {{"fonts", {{"name", 0}}}}).status, 200);
  EXPECT_EQ(rig.config("label_fonts"), "");
  EXPECT_EQ(rig.Get("/api/v1/printer/fonts").json["fonts"], json::object());
  // An unreadable stored value counts as all zero.
  rig.save("label_fonts", R"({"name":900})");
  EXPECT_EQ(rig.Get("/api/v1/printer/fonts").json["fonts"], json::object());
}

// Shows where the sample name comes from. A code matching a participant's QR uses that
// participant. An unknown code falls back to the built-in sample. sample_name is URL-decoded and
// cut to 80 characters. Whatever name is used, the SVG must never contain a live "<script" tag.
TEST(Fonts, SampleParticipant) {
  MediaRig rig;
  // The name carries markup, so the SVG checks below can tell whether it is escaped.
  AddParticipant(rig.store(), "p1", "Ana <script>alert(1)</script>");
  struct Case {
    std::string query;
    std::string participant;
  };
  std::string hundred;
  // Builds 100 characters alternating "x" and "é". Since "é" takes two bytes in UTF-8, the first
  // 80 characters are 40 + 40×2 = 120 bytes, which is the 40*3 used below.
  for (int i = 0; i < 100; ++i) hundred += (i % 2) ? "é" : "x";
  const Case cases[] = {
      {"code=QR-p1", "Ana <script>alert(1)</script>"},
      {"code=ninguem", "Maria Aparecida dos Santos"},
      {"sample_name=" + std::string("Jo%C3%A3o"), "João"},
      {"sample_name=" + hundred, hundred.substr(0, 40 * 3)},  // 80 characters: 40 "x" and 40 "é"
  };
  // The built-in sample name is read back from the server rather than written into the test. The
  // literal in the cases only marks which case expects it.
  const std::string sample = rig.Get("/api/v1/printer/fonts").json["participant"];
  for (auto c : cases) {
    if (c.participant == "Maria Aparecida dos Santos") c.participant = sample;  // the built-in sample name
    // Each query is sent on its own, with no saved fonts, so only the participant choice varies.
    auto a = rig.Get("/api/v1/printer/fonts?" + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    EXPECT_EQ(a.json["participant"], c.participant) << c.query;
    const std::string svg = a.json["svg"];
    EXPECT_EQ(svg.find("<script"), std::string::npos) << svg;
  }
  // Checks that the markup appears escaped as "&lt;script" rather than silently dropped.
  EXPECT_NE(rig.Get("/api/v1/printer/fonts?code=QR-p1").json["svg"].get<std::string>().find("&lt;script"),
            std::string::npos);
}

// A 60×40 label in "label" mode, and a 100×50 label on an EPL printer found over USB, are both
// expected to use the "quillora" layout. A sample print then queues one TEST job and never saves
// the scales it was given. An out-of-range scale is refused without queuing anything.
TEST(Fonts, LayoutAndSamplePrint) {
  MediaRig rig({.printer = "usb", .usb = true});
  rig.save("label_config", R"({"width_mm":60,"height_mm":40,"dpi":203,"media_type":"gap","mode":"label"})");
  auto sticker = rig.Get("/api/v1/printer/fonts");
  EXPECT_EQ(sticker.json["layout"], "quillora");
  EXPECT_EQ(sticker.json["mode"], "label");
  rig.save("label_config", R"({"width_mm":100,"height_mm":50,"dpi":203,"media_type":"gap"})");
  // Plugs an EPL device into the fake USB bus. The printer's language is detected asynchronously,
  // hence the polling wait below.
  rig.WriteUSB(json::array({EPLDevice("LP1")}));
  ASSERT_TRUE(WaitFor([&] { return rig.Get("/api/v1/printer/fonts").json["language"] == "EPL"; }, 10s));
  EXPECT_EQ(rig.Get("/api/v1/printer/fonts").json["layout"], "quillora");

  // "company=x" is not a number, and the sample is still accepted. The 202 means the job was
  // queued, not that it was printed.
  auto s = rig.Post("/api/v1/printer/fonts/sample?name=150&company=x");
  ASSERT_EQ(s.status, 202) << s.body;
  EXPECT_EQ(s.json["job"]["kind"], "TEST");
  EXPECT_EQ(rig.Payloads("TEST").size(), 1u);
  EXPECT_EQ(rig.config("label_fonts"), "") << "a sample never saves";
  // 300 is above the 200 maximum, so the request is refused. The unchanged payload count confirms
  // no second job was queued.
  EXPECT_EQ(rig.Post("/api/v1/printer/fonts/sample?place=300").status, 400);
  EXPECT_EQ(rig.Payloads("TEST").size(), 1u);
}

// The remote print bridge: what each order becomes, or the text reported to the cloud.
TEST(RemoteBridge, PrepareTable) {
  // One row per order. "error" and "contains" are mutually exclusive. When "error" ends in ": ",
  // only that prefix is compared, because the rest of the text varies.
  struct Case {
    const char* name;
    bool epl;  // the default printer is an EPL printer over USB
    std::string kind, participant, payload;
    std::string error;      // expected failure text (exact)
    std::string contains;   // else a text the payload holds
  };
  // Kinds are matched case-sensitively: "badge" is unknown. A participant id is trimmed, and a
  // known local participant is rendered locally, ignoring the cloud's text. An unknown participant
  // falls back to the cloud's ZPL, gaining ^MNY, unless the printer speaks EPL. Worked example for
  // the print-settings case: 60 mm at the 203 dpi used when dpi is 0 gives 60/25.4×203 ≈ 479.5, so
  // ^PW480.
  const Case cases[] = {
      {"kind in lower case", false, "badge", "", "^XA^XZ", "Tipo de impressão desconhecido: badge", ""},
      {"unknown kind", false, "LABEL", "", "^XA^XZ", "Tipo de impressão desconhecido: LABEL", ""},
      {"badge of a local participant", false, "BADGE", " p1 ", "^XA^FDnuvem^FS^XZ", "", "Ana Lima"},
      {"reprint of a local participant on EPL", true, "REPRINT", "p1", "", "", "Ana Lima"},
      {"badge not here yet, ZPL: the cloud's text", false, "BADGE", "p9", "^XA^FO10,10^FDnuvem^FS^XZ", "", "^MNY"},
      {"badge not here yet, EPL", true, "BADGE", "p9", "^XA^FDnuvem^FS^XZ",
       "O cadastro ainda não chegou a este totem (a impressora só entende EPL). Tente de novo em instantes.", ""},
      {"raw of blanks", false, "RAW", "", " \n\t ", "A etiqueta veio vazia.", ""},
      {"raw that is no ZPL", false, "RAW", "", "hello", "Etiqueta inválida: ", ""},
      {"raw", false, "RAW", "", "  ^XA^FO5,5^FDcru^FS^XZ\n", "", "^FDcru^FS"},
      {"test, bare word ruler", false, "TEST", "", "ruler", "", "TESTE QUILLORA"},
      {"test, empty", false, "TEST", "", "", "", "TESTE QUILLORA"},
      {"test ruler", false, "TEST", "", R"({"test":"ruler"})", "", "TESTE DE MEDIDAS"},
      {"test sample", false, "TEST", "", R"({"test":"sample"})", "", "^XA"},
      {"test with print settings", false, "TEST", "", R"({"print":{"width_mm":60,"height_mm":40,"dpi":0}})", "",
       "^PW480"},
      {"test with bad settings", false, "TEST", "", R"({"print":{"width_mm":60,"height_mm":4}})",
       "Ajustes de impressão inválidos: altura da etiqueta deve estar entre 10 e 300 mm", ""},
      {"unreadable test", false, "TEST", "", R"({"test":"ruler")", "O pedido de teste veio ilegível.", ""},
      {"test of wrong types", false, "TEST", "", R"({"print":"60x40"})", "O pedido de teste veio ilegível.", ""},
  };
  // Runs the table twice: once with the default ZPL fake printer, and once with a USB EPL printer
  // as the default. Each case runs only on the rig whose flag it matches.
  for (bool epl : {false, true}) {
    MediaRig rig({.printer = epl ? "usb" : "", .usb = epl});
    AddParticipant(rig.store(), "p1", "Ana Lima");
    if (epl) {
      rig.WriteUSB(json::array({EPLDevice("LP1")}));
      // Waits until the media endpoint reports EPL, so the bridge sees the detected language
      // before any EPL case runs.
      ASSERT_TRUE(WaitFor([&] { return rig.Get("/api/v1/printer/media").json["language"] == "EPL"; }, 10s));
    }
    cloud::PrintBridge& bridge = rig.server().PrintBridge();
    // The bridge prints to "usb" when that printer is configured, and otherwise to the fake
    // printer's own target.
    EXPECT_EQ(bridge.Printer(), epl ? "usb" : rig.printer().Target());
    for (const auto& c : cases) {
      if (c.epl != epl) continue;
      // A default-constructed stop_token is never signalled, so Prepare runs to completion.
      auto got = bridge.Prepare(std::stop_token{}, c.kind, c.participant, c.payload);
      if (!c.error.empty()) {
        ASSERT_FALSE(got.has_value()) << c.name << ": " << *got;
        if (c.error.ends_with(": "))
          EXPECT_TRUE(got.error().Text().starts_with(c.error)) << c.name << ": " << got.error().Text();
        else
          EXPECT_EQ(got.error().Text(), c.error) << c.name;
      } else {
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
        EXPECT_NE(got->find(c.contains), std::string::npos) << c.name << ": " << *got;
      }
    }
    // Prepare only builds text or an error. Queuing is left to its caller, so no job may appear
    // here.
    EXPECT_TRUE(rig.Jobs().empty()) << "the bridge itself queues nothing";
  }
}

// Checks the defaults applied to test print settings, then checks that Wake makes a job already
// stored for a target print without further prompting.
TEST(RemoteBridge, TestSettingsDefaultsAndWake) {
  MediaRig rig;
  cloud::PrintBridge& bridge = rig.server().PrintBridge();
  // dpi 0 and no media type: 203 dpi on gap media; an empty field list is none.
  auto got = bridge.Prepare(std::stop_token{}, "TEST", "",
                            R"({"test":"sample","print":{"width_mm":100,"height_mm":50,"dpi":0,"mode":"label","fields":[]}})");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // With no media type given, gap media is assumed, shown by ^MNY in the output.
  EXPECT_NE(got->find("^MNY"), std::string::npos) << *got;
  // Worked numbers at 203 dpi: the width is 100/25.4×203 ≈ 799.2, so 799 dots. The length is 48 mm
  // (50 minus the 2 mm kept free) ≈ 383.6, so 384 dots.
  EXPECT_NE(got->find("^PW799^LL384"), std::string::npos) << *got;  // 203 dpi
  EXPECT_EQ(got->find("^BQ"), std::string::npos) << "no QR code when no field is shown: " << *got;
  // A stored job starts at once on Wake.
  ASSERT_TRUE(rig.store().EnqueueJob(db::NewJob{"RAW", rig.printer().Target(), "^XA^FDremoto^FS^XZ"}).has_value());
  bridge.Wake(rig.printer().Target());
  // Gives the fake printer up to 10 s to receive the job's bytes.
  ASSERT_TRUE(rig.printer().WaitForJobs(1, 10s));
  EXPECT_EQ(rig.printer().Jobs()[0].bytes, "^XA^FDremoto^FS^XZ");
}

// With USB enabled but no device written to the bus, the report names the fake printer's target.
// It says it is not connected and leaves out the model and language keys entirely, instead of
// sending them empty.
TEST(PrinterReport, NoUSBPrinterNoModel) {
  MediaRig rig({.usb = true});
  // The deadline bounds how long the report may spend probing the printer.
  json r = rig.server().PrinterReport(std::stop_token{}, std::chrono::steady_clock::now() + 5s);
  EXPECT_EQ(r["name"], rig.printer().Target());
  EXPECT_EQ(r["connected"], false);
  EXPECT_FALSE(r.contains("model"));
  EXPECT_FALSE(r.contains("language"));
}

}  // namespace
}  // namespace mediatest
