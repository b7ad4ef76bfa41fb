#include "printer/usb_printer_info.h"

#include "common/text.h"

namespace printer {

namespace {

// Whether a command set names the language in any letter case ("zpl", "ZPL II"). Command sets come
// from the device id, which is ASCII, and the language names are ASCII letters, so folding ASCII
// case finds exactly what a full upper-casing would.
bool announces(const std::vector<std::string>& commands, std::string_view language) {
  for (const auto& c : commands) {
    if (common::AsciiLower(c).find(common::AsciiLower(language)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

ZPLSupport USBPrinterInfo::SupportsZPL() const {
  return ZPLSupport{announces(Commands, kLanguageZPL), !Commands.empty()};
}

std::string USBPrinterInfo::Language() const {
  ZPLSupport zpl = SupportsZPL();
  if (Identified && zpl.known && !zpl.supported && announces(Commands, kLanguageEPL)) {
    return std::string(kLanguageEPL);
  }
  return std::string(kLanguageZPL);
}

}  // namespace printer
