#pragma once
// One USB printer as the device list gives it. The USB transport fills it; the router, the target
// rules and the printer list only read it. Passed by value.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace printer {

// Whether a device reads ZPL, as far as its announced command sets tell.
struct ZPLSupport {
  bool supported = false;  // some announced command set names ZPL
  bool known = false;      // the device announced at least one command set
};

// The two printer languages the agent writes.
inline constexpr std::string_view kLanguageZPL = "ZPL";
inline constexpr std::string_view kLanguageEPL = "EPL";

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

  // Known when Commands is not empty; supported when a command, upper-cased, contains "ZPL".
  ZPLSupport SupportsZPL() const;
  // "EPL" for an identified device known not to read ZPL that announces EPL; "ZPL" otherwise
  // (an unidentified device is taken to speak ZPL).
  std::string Language() const;
};

// Lists the present USB printers.
using USBLister = std::function<common::Result<std::vector<USBPrinterInfo>>()>;

}  // namespace printer
