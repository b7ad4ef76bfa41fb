/*
 * Reports an empty USB printer list as a success, and makes both sender calls fail with the same
 * not-ready text, kNoUSB. Check also returns a default Status.
 */
#include "printer/usb_unavailable.h"

namespace printer {

namespace {
constexpr const char* kNoUSB = "nenhuma impressora USB detectada";
}

common::Result<std::vector<USBPrinterInfo>> FindUSBPrinters() { return std::vector<USBPrinterInfo>{}; }

CheckResult UnavailableUSBSender::Check(std::stop_token, std::string_view) { return {Status{}, NotReadyError(kNoUSB)}; }

common::Result<std::string> UnavailableUSBSender::Send(std::stop_token, std::string_view, std::string_view) {
  return common::Fail(NotReadyError(kNoUSB));
}

}  // namespace printer
