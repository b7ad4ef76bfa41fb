#pragma once
// The default printer (the target used when a request names none), the list of printers offered
// to the operator, and the rule that maps a loose printer name onto an installed print queue.
//
// Owner: the agent builds one at start-up and shares it with the queue and the local API.
// Thread-safety: every method may be called from any thread; the default printer is read under the
// shared lock and replaced under the exclusive one.

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/spooler.h"
#include "printer/usb_printer_info.h"

namespace printer {

class Manager {
 public:
  // `spooler` and `listUSB` are only read by `ListInstalled`; `spooler` must outlive the manager.
  Manager(std::string defaultPrinter, platform::Spooler& spooler, USBLister listUSB);

  std::string DefaultPrinter() const;
  // Replaces the default target as given (neither trimmed nor defaulted: the caller validates it).
  void SetDefaultPrinter(std::string name);
  // `requested` without surrounding spaces, or the default printer when that leaves nothing.
  std::string Effective(std::string_view requested) const;
  // The installed print queues, then one label per USB printer
  // ("USB Direto (Zebra): VID=0a5f PID=0081 (USB001) SN=ZBR42").
  std::vector<std::string> ListInstalled() const;

 private:
  platform::Spooler& spooler_;
  USBLister list_usb_;
  mutable std::shared_mutex mu_;
  std::string default_printer_;  // guarded by mu_
};

// The manager the agent uses: `defaultPrinterName` kept unchanged, or "Zebra" (a generic word) when
// blank; logs the choice. The system spooler and the USB list by default.
std::unique_ptr<Manager> NewManager(std::string_view defaultPrinterName, platform::Spooler* spooler = nullptr,
                                    USBLister listUSB = {});

// The installed queue name that `requested` means and true, or `requested` and false: an exact
// match ignoring case, else the first name containing it (lower case), else for a generic word
// (label, zebra, padrao, padrão, default, etiqueta, zdesigner) the first name containing zebra,
// zdesigner or label.
std::pair<std::string, bool> ResolvePrinterName(std::string_view requested, const std::vector<std::string>& installed);

}  // namespace printer
