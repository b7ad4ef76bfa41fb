/*
 * Keeps the default printer name under a shared_mutex and resolves blank requests to it. Lists the
 * spooler's installed queues together with a label for each directly attached USB printer.
 * `ResolvePrinterName` matches a requested name against an installed list, first by exact text,
 * then by substring, then through generic words.
 */
#include "printer/printer_manager.h"

#include <array>
#include <mutex>

#include "common/log.h"
#include "common/text.h"
#include "printer/usb/usb_io.h"

namespace printer {

// An empty `listUSB` falls back to `FindUSBPrinters`, so `list_usb_` can always be called.
Manager::Manager(std::string defaultPrinter, platform::Spooler& spooler, USBLister listUSB)
    : spooler_(spooler), list_usb_(listUSB ? std::move(listUSB) : USBLister(FindUSBPrinters)),
      default_printer_(std::move(defaultPrinter)) {}

std::string Manager::DefaultPrinter() const {
  // A shared lock lets many readers run together; `SetDefaultPrinter` takes the exclusive lock.
  std::shared_lock<std::shared_mutex> lock(mu_);
  return default_printer_;
}

void Manager::SetDefaultPrinter(std::string name) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  default_printer_ = std::move(name);
}

std::string Manager::Effective(std::string_view requested) const {
  std::string_view t = common::TrimSpace(requested);
  // Blank or only spaces returns the current default; otherwise the trimmed text, so "  lp1 "
  // becomes "lp1".
  if (t.empty()) return DefaultPrinter();
  return std::string(t);
}

std::vector<std::string> Manager::ListInstalled() const {
  std::vector<std::string> out;
  if (auto names = spooler_.ListQueues()) {
    out = std::move(*names);
  } else {
    // A spooler failure is only logged; the USB printers are still listed.
    common::Logf("[PrinterManager] Aviso ao ler impressoras instaladas: {}", names.error().Text());
  }
  auto usb = list_usb_();
  // If the USB listing fails, only the spooler's names are returned.
  if (!usb) return out;
  for (const auto& p : *usb) {
    std::string label =
        fmt::format("{}: VID={} PID={}", p.IsZebra ? "USB Direto (Zebra)" : "USB Direto", p.VID, p.PID);
    if (!p.PortName.empty()) label += fmt::format(" ({})", p.PortName);
    if (!p.SerialNumber.empty()) label += fmt::format(" SN={}", p.SerialNumber);
    out.push_back(std::move(label));
  }
  return out;
}

std::unique_ptr<Manager> NewManager(std::string_view defaultPrinterName, platform::Spooler* spooler,
                                    USBLister listUSB) {
  std::string name(defaultPrinterName);
  if (common::TrimSpace(name).empty()) name = "Zebra";
  common::Logf("[PrinterManager] Impressora padrão: {}", name);
  return std::make_unique<Manager>(std::move(name), spooler != nullptr ? *spooler : platform::DefaultSpooler(),
                                   std::move(listUSB));
}

std::pair<std::string, bool> ResolvePrinterName(std::string_view requested,
                                                const std::vector<std::string>& installed) {
  const std::string wanted = common::ToLower(common::TrimSpace(requested));
  // With nothing requested or nothing installed, the request comes back unchanged and marked
  // unmatched.
  if (wanted.empty() || installed.empty()) return {std::string(requested), false};
  // The exact match compares the untrimmed text, so " lp " misses here but can still match "lp" in
  // the substring pass below.
  const std::string exact = common::ToLower(requested);
  for (const auto& name : installed)
    if (common::ToLower(name) == exact) return {name, true};
  for (const auto& name : installed)
    if (common::ToLower(name).find(wanted) != std::string::npos) return {name, true};
  static constexpr std::array<std::string_view, 7> kGeneric = {"label",   "zebra",    "padrao",   "padrão",
                                                               "default", "etiqueta", "zdesigner"};
  // A generic request such as "zebra" takes the first installed name containing "zebra",
  // "zdesigner" or "label". For example, with "ZDesigner GK420t" installed, "zebra" fails both
  // earlier passes and matches here through "zdesigner".
  for (auto g : kGeneric) {
    if (wanted != g) continue;
    for (const auto& name : installed) {
      std::string lower = common::ToLower(name);
      for (std::string_view word : {"zebra", "zdesigner", "label"})
        if (lower.find(word) != std::string::npos) return {name, true};
    }
    break;
  }
  return {std::string(requested), false};
}

}  // namespace printer
