/*
 * Writes a Portuguese report of the USB printers found to a stream. The report holds one block per
 * device: its identity fields, then what the device says it is, then its port and host status.
 * Failures are printed in place, never returned. Identification runs first, and the info it
 * returns, even after a failure, is what the status query gets. That info decides whether "~HS" is
 * sent.
 */
#include "printer/usb/usb_diag.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "common/text.h"
#include "printer/host_status.h"

namespace printer {

namespace {

// A blank or whitespace-only value shows a dash; any other value is printed untrimmed.
std::string OrDash(const std::string& s) { return common::TrimSpace(s).empty() ? "—" : s; }
const char* Bool(bool b) { return b ? "true" : "false"; }

// Prints what the device says it is; returns what was learnt.
USBPrinterInfo Identification(std::ostream& w, const USBDevices& devices, std::stop_token stop, const USBPrinterInfo& u) {
  auto got = devices.identifyUSBDevice(stop, u);
  if (got.error) {
    fmt::print(w, "    Identificação: FALHOU ({})\n", got.error->Text());
    // `got.info` is returned even on failure, so the status step still gets whatever was learnt.
    return got.info;
  }
  const auto& i = got.info;
  fmt::print(w, "    Modelo       {} | fabricante {} | {} dpi | firmware {}\n", OrDash(i.Model), OrDash(i.Manufacturer),
             i.DPI, OrDash(i.Firmware));
  fmt::print(w, "    Linguagens   {}\n    Device ID    {}\n", OrDash(common::Join(i.Commands, ", ")), OrDash(i.IEEE1284));
  // Warns only when ZPL support is known to be absent; an unknown answer prints nothing.
  if (auto zpl = i.SupportsZPL(); zpl.known && !zpl.supported) {
    w << "    ATENÇÃO: o aparelho não anuncia ZPL; os crachás podem não sair corretamente.\n";
  }
  return i;
}

// ~HS only to a label printer: an office printer would print the query.
void PortStatus(std::ostream& w, const USBDevices& devices, std::stop_token stop, const USBPrinterInfo& u) {
  auto rep = devices.queryUSBStatus(stop, u.DevicePath, SpeaksHostQueries(u));
  if (!rep) {
    fmt::print(w, "    Status: FALHOU ({})\n", rep.error().Text());
    return;
  }
  if (rep->LPT) {
    const auto& l = *rep->LPT;
    // The raw port byte is printed as two uppercase hex digits; 24 shows as 0x18.
    fmt::print(w, "    Status porta  0x{:02X}  papel_vazio={} online={} sem_erro={} confiável={}\n", l.Raw,
               Bool(l.PaperEmpty), Bool(l.Selected), Bool(l.NotError), Bool(l.Reliable));
  } else {
    w << "    Status porta  indisponível\n";
  }
  // Ready means the problem text is empty.
  if (rep->Hardware.known) {
    std::string p = Problem(rep->Hardware);
    fmt::print(w, "    Status ~HS    pronto={} problema={}\n", Bool(p.empty()), common::Quote(p));
  } else {
    fmt::print(w, "    Status ~HS    sem resposta ({}) — comum em alguns modelos; o status da porta basta\n",
               rep->HSErr ? rep->HSErr->Text() : std::string("<nil>"));
  }
}

}  // namespace

void RunUSBDiagnostics(std::ostream& w, const USBDevices& devices, std::stop_token stop) {
  auto list = devices.FindUSBPrinters();
  if (!list) {
    fmt::print(w, "ERRO ao enumerar impressoras USB: {}\n", list.error().Text());
    return;
  }
  if (list->empty()) {
    w << "Nenhuma impressora USB detectada pelo Windows.\n"
         "  -> confira o cabo, a energia da impressora e se o Windows a reconhece\n"
         "     (Gerenciador de Dispositivos > Controladoras USB > 'Suporte a Impressão USB').\n";
    return;
  }
  fmt::print(w, "{} impressora(s) USB detectada(s):\n", list->size());
  int n = 0;
  for (const auto& u : *list) {
    // Devices are numbered from 1 in enumeration order.
    fmt::print(w, "\n[{}] {}\n", ++n, u.DisplayName);
    fmt::print(w, "    VID:PID      {}:{} {}\n", common::ToUpper(u.VID), common::ToUpper(u.PID), u.IsZebra ? "(Zebra)" : "");
    fmt::print(w, "    Serial/Inst. {}\n    Porta        {}\n    Caminho      {}\n", u.SerialNumber, OrDash(u.PortName),
               u.DevicePath);
    // The identified info, not the enumerated entry, goes to the status query.
    PortStatus(w, devices, stop, Identification(w, devices, stop, u));
  }
}

}  // namespace printer
