#pragma once
// What the agent uses for USB until direct USB printing exists on this platform: an empty device
// list and a sender that answers every call with a not-ready reason, so USB targets hold their jobs
// (no attempt spent) and the router never picks USB for a generic word.

#include <vector>

#include "printer/sender.h"
#include "printer/usb_printer_info.h"

namespace printer {

// The present USB printers: none yet.
common::Result<std::vector<USBPrinterInfo>> FindUSBPrinters();

// Thread-safety: stateless; any thread.
class UnavailableUSBSender : public Sender {
 public:
  CheckResult Check(std::stop_token stop, std::string_view target) override;
  common::Result<std::string> Send(std::stop_token stop, std::string_view target, std::string_view data) override;
};

}  // namespace printer
