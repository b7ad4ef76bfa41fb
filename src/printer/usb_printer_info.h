#pragma once
// One USB printer as the device list gives it. The USB transport fills it; the router, the target
// rules and the printer list only read it. Passed by value.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace printer {

struct USBPrinterInfo {
  std::string ID;            // the device path in lower case; the device's identity everywhere
  std::string DevicePath;    // the device-interface path as the system gives it
  std::string VID;           // four lower-case hex digits, or empty
  std::string PID;           // four lower-case hex digits, or empty
  std::string SerialNumber;  // the instance part of the path
  std::string PortName;      // the spooler's USB port bound to it (USB001...), or empty
  bool IsZebra = false;      // VID is 0a5f
  bool Present = false;      // plugged in
  bool Identified = false;   // the device reported a model or a maker
  std::string Manufacturer;
  std::string Model;
  int DPI = 0;
  std::string Firmware;
  std::vector<std::string> Commands;  // printer languages announced by the device id
  std::string DisplayName;
  std::string IEEE1284;
  int LabelLengthDots = 0;
  std::optional<bool> ThermalTransfer;  // absent until a host status answer was parsed
  std::string IdentifyNote;

  // (supported, known): known when the device announced its commands; supported when one of
  // them, in upper case, contains "ZPL".
  std::pair<bool, bool> SupportsZPL() const {
    if (Commands.empty()) return {false, false};
    for (const auto& c : Commands) {
      std::string u;
      for (char ch : c) u.push_back(ch >= 'a' && ch <= 'z' ? char(ch - 32) : ch);
      if (u.find("ZPL") != std::string::npos) return {true, true};
    }
    return {false, true};
  }
  // "EPL" for an identified device known to lack ZPL that announces EPL; "ZPL" otherwise.
  std::string Language() const {
    auto [zpl, known] = SupportsZPL();
    if (!Identified || !known || zpl) return "ZPL";
    for (const auto& c : Commands) {
      std::string u;
      for (char ch : c) u.push_back(ch >= 'a' && ch <= 'z' ? char(ch - 32) : ch);
      if (u.find("EPL") != std::string::npos) return "EPL";
    }
    return "ZPL";
  }
};

// Lists the present USB printers.
using USBLister = std::function<common::Result<std::vector<USBPrinterInfo>>()>;

}  // namespace printer
