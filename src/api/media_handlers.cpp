// Label media, thermal mode, calibration, test print and the default printer.
#include <ctime>

#include "api/json_out.h"
#include "api/local_time.h"
#include "api/panel_print.h"
#include "api/records_json.h"
#include "api/server.h"
#include "api/storage_answers.h"
#include "common/log.h"
#include "common/text.h"
#include "label/label_json.h"
#include "label/label_presets.h"
#include "label/label_units.h"
#include "label/test_labels.h"
#include "printer/targets.h"
#include "printer/usb/usb_records.h"

namespace api {

namespace {

// The 409 answer the media and thermal-mode setters give before reading or saving anything while
// the panel manages this totem.
http::Response PanelManages() {
  return JsonOut(409, {{"success", false},
                       {"managed_by_panel", true},
                       {"error", "Este totem imprime do jeito definido no painel. Para mudar, ajuste o totem lá."}});
}

}  // namespace

// The DPI comes from the saved label config, or else from the active USB printer when that reports
// a positive value. For example, a saved 0 with a printer reporting 203 gives 203, and with
// neither DetectMedia gets 0.
http::Response Server::handleMediaGet(http::Request& req) {
  const auto settings = loadLabelConfig();
  const auto usb = activeUSB();
  int dpi = settings ? settings->DPI : 0;
  if (dpi <= 0 && usb && usb->info.DPI > 0) dpi = usb->info.DPI;
  const label::MediaDetected detected = label::DetectMedia(hardwareStatus(req.stop, d_.timing.hardware_status), dpi);
  // Stays null when no preset is suggested for the detected length, while presets below is always
  // an array.
  nlohmann::json suggestions = nullptr;
  for (const auto& p : label::SuggestPresets(detected.LengthMM)) suggestions.push_back(nlohmann::json(label::ToJSON(p)));
  nlohmann::json presets = nlohmann::json::array();
  for (const auto& p : label::LabelPresets()) presets.push_back(nlohmann::json(label::ToJSON(p)));
  nlohmann::json answer = {
      {"success", true},
      {"configured", settings.has_value()},
      {"config", settings ? nlohmann::json(label::ToJSON(*settings)) : nlohmann::json(nullptr)},
      {"detected", nlohmann::json(label::ToJSON(detected))},
      {"presets", std::move(presets)},
      {"suggestions", std::move(suggestions)},
      {"printer", usb ? nlohmann::json(printer::ToJSON(usb->info)) : nlohmann::json(nullptr)},
      {"language", usb ? usb->language : std::string(printer::kLanguageZPL)},
      {"managed_by_panel", managedByPanel()},
      {"summary", settings ? settings->String() : std::string{}}};
  // A config to start from is offered only when none is saved.
  if (!settings) answer["suggested_config"] = nlohmann::json(label::ToJSON(label::DefaultLabelConfig()));
  return JsonOut(200, answer);
}

// Fills what the body left out before validating: DPI 0 becomes kDefaultDPI, an empty media type
// becomes "gap", and an empty print method is taken from the stored config, so saving media does
// not drop the thermal mode that handleThermalMode saved. After the save, CalibrateIfRollChanged
// decides whether a calibration starts, and the answer reports it.
http::Response Server::handleMediaSet(http::Request& req) {
  if (managedByPanel()) return PanelManages();
  nlohmann::json body;
  if (auto bad = Decode(req, body)) return *bad;
  auto c = label::LabelConfigFromJSON(body);
  if (!c) return JsonError(400, "JSON inválido: " + c.error().Text());
  if (c->DPI == 0) c->DPI = label::kDefaultDPI;
  if (c->MediaType.empty()) c->MediaType = "gap";
  if (c->PrintMethod.empty())
    if (auto stored = loadConfigLabel("label_config")) c->PrintMethod = stored->PrintMethod;
  if (auto ok = c->Validate(); !ok) return JsonError(400, ok.error().Text());
  if (auto saved = d_.Store->SaveConfig("label_config", label::JSONText(*c)); !saved)
    return JsonError(500, "não foi possível salvar: " + saved.error().Text());
  const bool calibrating = CalibrateIfRollChanged();
  return JsonOut(200, {{"success", true},
                       {"config", nlohmann::json(label::ToJSON(*c))},
                       {"summary", c->String()},
                       {"calibrating", calibrating}});
}

http::Response Server::handleThermalMode(http::Request& req) {
  if (managedByPanel()) return PanelManages();
  std::string mode;
  if (auto bad = Decode(req, {{"mode", &mode}})) return *bad;
  // Case and spaces are ignored, so " Direct " is accepted as "direct".
  mode = common::ToLower(common::TrimSpace(mode));
  if (mode != "direct" && mode != "transfer") return JsonError(400, "mode deve ser direct ou transfer");
  // The mode is merged into the stored label config, or into the default when none is stored, then
  // saved before the printer command is queued.
  label::LabelConfig c = loadConfigLabel("label_config").value_or(label::DefaultLabelConfig());
  c.PrintMethod = mode;
  if (auto saved = d_.Store->SaveConfig("label_config", label::JSONText(c)); !saved)
    return JsonError(500, "não foi possível salvar: " + saved.error().Text());
  const bool direct = mode == "direct";
  return enqueueConfig(req, label::ThermalModeCommand(direct, activeLanguage()),
                       direct ? "Modo térmica direta (sem fita) enviado e salvo na impressora"
                              : "Modo transferência térmica (com fita) enviado e salvo na impressora");
}

http::Response Server::handleCalibrate(http::Request& req) {
  // This roll is measured now: the roll-change rule must not measure it again.
  if (auto c = loadLabelConfig()) saveQuietly("label_calibrated_for", RollKey(*c));
  return enqueueConfig(req, label::CalibrateCommand(activeLanguage()),
                       "Calibração enviada: a impressora vai alimentar 2–3 etiquetas");
}

// The test label is built even with no active USB printer, which passes null printer info; cfg and
// its source come from effectiveLabel and are echoed in the answer.
http::Response Server::handlePrintTest(http::Request& req) {
  const auto usb = activeUSB();
  auto [cfg, source] = effectiveLabel(req.stop);
  const label::TestPayload test = label::BuildTestLabel(usb ? &usb->info : nullptr, &cfg, LocalNow());
  if (d_.Queue == nullptr) return JsonError(500, "Falha ao enfileirar teste: fila de impressão indisponível");
  auto job = d_.Queue->Enqueue(db::NewJob{"TEST", "", test.payload}, admission(req));
  if (!job) return NotQueuedAnswer(job.error(), "Falha ao enfileirar teste: ");
  return JsonOut(202, {{"success", true},
                       {"status", "queued"},
                       {"message", "Teste de impressão enfileirado"},
                       {"language", test.language},
                       {"label", nlohmann::json(label::ToJSON(cfg))},
                       {"label_source", source},
                       {"job", JobJSON(*job)}});
}

// Trims and checks the target, then sets it on the printer manager, saves it, probes it in the
// background and lets the queue follow the new default; a configured pinned-printer notice is
// added to the success answer.
http::Response Server::handleSetDefaultPrinter(http::Request& req) {
  std::string target;
  if (auto bad = Decode(req, {{"target", &target}})) return *bad;
  target = std::string(common::TrimSpace(target));
  if (auto ok = printer::CheckTarget(target); !ok) {
    // The answer's text stays the one callers know; why it was refused goes beside it and to the log.
    common::Logf("⚠️ Impressora padrão recusada {}: {}", common::QuotePath(target.substr(0, printer::kMaxTargetBytes)),
                 ok.error().Text());
    return JsonOut(400, {{"success", false}, {"error", "destino de impressora inválido"}, {"reason", ok.error().Text()}});
  }
  if (d_.Printers != nullptr) d_.Printers->SetDefaultPrinter(target);
  if (auto saved = d_.Store->SaveConfig("default_printer", target); !saved)
    return JsonError(500, "não foi possível salvar: " + StoreCause(saved.error()));
  if (d_.Queue != nullptr) {
    // The probe runs in background_ so the answer does not wait for it; the lambda holds its own
    // queue pointer and a copy of target because req does not outlive the handler.
    background_.Spawn([q = d_.Queue, target](std::stop_token stop) { (void)q->Probe(stop, target); });
    // After the manager's change, so a job released meanwhile at the old address follows too.
    d_.Queue->FollowDefault();
  }
  if (!d_.DefaultPrinterPinned.empty())
    return JsonOut(200, {{"success", true}, {"default", target}, {"notice", d_.DefaultPrinterPinned}});
  return JsonOut(200, {{"success", true}, {"default", target}});
}

}  // namespace api
