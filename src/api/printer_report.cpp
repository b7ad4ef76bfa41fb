// The default printer's state for the synchroniser's ping and the status endpoints.
#include "api/server.h"
#include "api/stop_within.h"

namespace api {

std::optional<USBPrinterView> Server::activeUSB() {
  if (d_.USB == nullptr || d_.Printers == nullptr) return std::nullopt;
  return d_.USB->ActiveFor(d_.Printers->DefaultPrinter());
}

printer::PrinterState Server::defaultPrinterState(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  const std::string target = d_.Printers != nullptr ? d_.Printers->DefaultPrinter() : std::string{};
  if (d_.Queue == nullptr) return printer::PrinterState{target, false, "fila de impressão indisponível", common::Now(), {}};
  if (auto st = d_.Queue->StateOf(target); st && common::Now() - st->checked_at < d_.timing.state_fresh) return *st;
  // The probe ends at the caller's stop, its deadline or our own limit, whichever comes first.
  StopWithin cut(stop, std::min(deadline, std::chrono::steady_clock::now() + d_.timing.probe_limit));
  return d_.Queue->Probe(cut.token(), target);
}

nlohmann::json Server::PrinterReport(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  printer::PrinterState st = defaultPrinterState(stop, deadline);
  nlohmann::json r = {{"name", st.printer}, {"ready", st.ready}, {"problem", st.problem}, {"connected", false}};
  if (auto usb = activeUSB()) {
    r["connected"] = true;
    r["model"] = usb->model;
    r["language"] = usb->language;
  }
  return r;
}

}  // namespace api
