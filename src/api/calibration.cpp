// The label settings in force, the printer's language and status, and the roll calibration.
#include <fmt/format.h>

#include "api/json_out.h"
#include "api/panel_print.h"
#include "api/records_json.h"
#include "api/server.h"
#include "api/stop_within.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wake.h"
#include "label/label_presets.h"
#include "label/label_units.h"
#include "printer/targets.h"

namespace api {

namespace {

using Clock = std::chrono::steady_clock;

// The job statuses after which afterJob stops polling.
bool Ended(const std::string& status) { return status == "DONE" || status == "FAILED" || status == "CANCELED"; }

}  // namespace

// True when a stored "totem_print" setting parses and validates.
bool Server::managedByPanel() { return loadConfigLabel("totem_print").has_value(); }

std::string Server::activeLanguage() {
  auto usb = activeUSB();
  return usb ? usb->language : std::string(printer::kLanguageZPL);
}

// Returns the language and whether it is known. Without a USB watcher it is ZPL; with an active
// USB printer it is that printer's language; a default target that looks like a USB printer not
// yet seen is unknown (empty, false) so the caller waits; any other target is ZPL.
std::pair<std::string, bool> Server::calibrateLanguage() {
  if (d_.USB == nullptr) return {std::string(printer::kLanguageZPL), true};
  if (auto usb = activeUSB()) return {usb->language, true};
  // A network printer or a print queue is never one of the USB printers: waiting for one to show
  // up would only delay its calibration.
  const std::string target = d_.Printers != nullptr ? d_.Printers->DefaultPrinter() : std::string{};
  if (printer::IsUSBTarget(target) || printer::isUSBPortName(target) || printer::isGenericZebraTarget(target))
    return {std::string{}, false};
  return {std::string(printer::kLanguageZPL), true};
}

printer::Status Server::hardwareStatus(std::stop_token stop, std::chrono::milliseconds limit) {
  if (d_.Queue == nullptr) return {};
  // The probe ends at the caller's stop or at the shorter of limit and the configured
  // hardware_status time.
  StopWithin cut(std::move(stop), std::min(limit, d_.timing.hardware_status));
  const std::string target = d_.Printers != nullptr ? d_.Printers->DefaultPrinter() : std::string{};
  printer::PrinterState st = d_.Queue->Probe(cut.token(), target);
  // A missing queue, or a probe with no hardware status, gives a default Status.
  return st.hardware_status ? *st.hardware_status : printer::Status{};
}

// Returns the label and its source: "configured" when stored settings load; "detected" when the
// printer reports a label length that converts, at the USB printer's DPI or the default DPI, to a
// valid config; else "default".
std::pair<label::LabelConfig, std::string> Server::effectiveLabel(std::stop_token stop) {
  if (auto c = loadLabelConfig()) return {*c, "configured"};
  label::LabelConfig def = label::DefaultLabelConfig();
  def.KeepModelSize = true;
  const printer::Status st = hardwareStatus(std::move(stop), d_.timing.hardware_status);
  if (!st.known || st.label_length_dots <= 0) return {def, "default"};
  label::LabelConfig det = def;
  auto usb = activeUSB();
  det.DPI = usb && usb->info.DPI > 0 ? usb->info.DPI : label::kDefaultDPI;
  det.HeightMM = label::DotsToMM(st.label_length_dots, det.DPI);
  // An absurd length (or resolution) tells nothing: no metre-long test label from it.
  if (!det.Validate()) return {def, "default"};
  return {det, "detected"};
}

bool Server::CalibrateIfRollChanged() {
  auto c = loadLabelConfig();
  if (!c || d_.Queue == nullptr || d_.Store == nullptr) return false;
  const std::string key = RollKey(*c);
  const std::string prev = config("label_calibrated_for");
  if (key == prev) return false;
  // The roll key is saved before measuring, so a measurement that fails or is stopped is not
  // retried for the same roll; if saving fails nothing is measured and the next call tries again.
  if (auto saved = d_.Store->SaveConfig("label_calibrated_for", key); !saved) {
    common::Logf("[Etiqueta] não foi possível anotar a bobina {}: {}", key, saved.error());
    return false;
  }
  if (c->MediaType == "continuous") return false;  // the key stays: continuous media is never measured
  // With the language known the calibration runs now; otherwise a background task polls every
  // language_step for up to language_wait, gives up on stop, and falls back to ZPL on timeout.
  // True then means the task started, not that a job was queued.
  if (auto [lang, known] = calibrateLanguage(); known) return calibrateRoll(*c, prev, key, lang);
  // A USB printer may still be on its way: its language decides the command.
  background_.Spawn([this, c = *c, prev, key](std::stop_token stop) {
    const auto start = Clock::now();
    while (Clock::now() - start < d_.timing.language_wait) {
      if (!common::SleepFor(stop, d_.timing.language_step)) return;
      if (auto [lang, known] = calibrateLanguage(); known) {
        calibrateRoll(c, prev, key, lang);
        return;
      }
    }
    calibrateRoll(c, prev, key, std::string(printer::kLanguageZPL));
  });
  return true;
}

bool Server::calibrateRoll(const label::LabelConfig& c, const std::string& prev, const std::string& key,
                           const std::string& lang) {
  // prev is empty when no roll was ever recorded: on a non-EPL printer the roll is then measured
  // only if the length the printer remembers disagrees, checked in the background.
  if (prev.empty() && lang != printer::kLanguageEPL) {
    // The first roll ever on a ZPL printer: measure only when the printer remembers another one.
    background_.Spawn([this, c](std::stop_token stop) { calibrateIfPrinterDisagrees(stop, c); });
    return false;
  }
  // Returns true only when the measurement job entered the queue; afterJob then follows it.
  auto job = d_.Queue->Enqueue(db::NewJob{"CONFIG", "", label::CalibrateCommand(lang)});
  if (!job) {
    common::Logf("[Etiqueta] bobina {} (antes {}): a medição não entrou na fila: {}", key, common::Quote(prev),
                 job.error());
    return false;
  }
  common::Logf("[Etiqueta] bobina {} (antes {}): medindo a etiqueta na impressora {} (job {})", key,
               common::Quote(prev), lang, job->ID);
  afterJob(job->ID);
  return true;
}

void Server::calibrateIfPrinterDisagrees(std::stop_token stop, const label::LabelConfig& c) {
  const printer::Status st = hardwareStatus(stop, d_.timing.disagree_check);
  if (!st.known || st.label_length_dots <= 0 || stop.stop_requested()) return;
  const double remembered = label::DotsToMM(st.label_length_dots, c.DPI);
  // Tolerance of 6 mm either way: for a 50 mm roll a remembered 54 mm is accepted, while 30 mm
  // triggers calibration.
  if (remembered >= c.HeightMM - 6 && remembered <= c.HeightMM + 6) return;
  // The command's language comes from activeLanguage, ZPL unless a USB printer is active.
  auto job = d_.Queue->Enqueue(db::NewJob{"CONFIG", "", label::CalibrateCommand(activeLanguage())});
  if (!job) {
    common::Logf(
        "[Etiqueta] a impressora lembra de uma etiqueta de {:.0f} mm e a bobina é de {:.0f} mm, mas a calibração "
        "não entrou na fila: {}",
        remembered, c.HeightMM, job.error());
    return;
  }
  common::Logf("[Etiqueta] a impressora lembra de uma etiqueta de {:.0f} mm e a bobina é de {:.0f} mm: calibrando (job {})",
               remembered, c.HeightMM, job->ID);
  afterJob(job->ID);
}

void Server::afterJob(std::string jobID) {
  background_.Spawn([this, id = std::move(jobID)](std::stop_token stop) {
    const auto until = Clock::now() + d_.timing.job_follow;
    // Waits up to job_follow for the job to end, but moves on to the refresh even if it never
    // does; a stop during any sleep abandons the task with no refresh.
    while (Clock::now() < until) {
      if (auto j = d_.Store->GetJob(id); j && Ended(j->Status)) break;
      if (!common::SleepFor(stop, d_.timing.job_poll)) return;
    }
    // After job_settle the USB list is refreshed and the printer probed again; the probe's result
    // is discarded.
    if (!common::SleepFor(stop, d_.timing.job_settle)) return;
    // The printer may have changed what it reports (a new label length, another mode).
    if (d_.USB != nullptr) d_.USB->Refresh();
    (void)d_.Queue->Probe(stop, d_.Printers != nullptr ? d_.Printers->DefaultPrinter() : std::string{});
  });
}

http::Response Server::enqueueConfig(const http::Request& req, const std::string& cmd, std::string_view message) {
  if (d_.Queue == nullptr) return JsonError(500, "falha ao enfileirar: fila de impressão indisponível");
  // Unlike the calibration jobs, this one passes the request's admission to Enqueue; a refusal
  // becomes NotQueuedAnswer's response.
  auto job = d_.Queue->Enqueue(db::NewJob{"CONFIG", "", cmd}, admission(req));
  if (!job) return NotQueuedAnswer(job.error(), "falha ao enfileirar: ");
  afterJob(job->ID);
  // 202 because the job is only queued, not yet printed; afterJob follows it.
  return JsonOut(202, {{"success", true}, {"message", message}, {"job", JobJSON(*job)}});
}

}  // namespace api
