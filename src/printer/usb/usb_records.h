#pragma once
// What USB printers say about themselves, and the names shown for them: device paths, IEEE 1284
// device ids, ~HI answers, the printer-port status byte, and the JSON form of a device record.
//
// Every parser is total: any bytes give a value. Texts that came from a device are valid UTF-8
// with control characters turned into spaces. Pure functions, thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "printer/status.h"
#include "printer/usb_printer_info.h"

namespace printer {

// A parsed IEEE 1284 device id.
struct IEEE1284 {
  std::string Raw;
  std::string Manufacturer;
  std::string Model;
  std::vector<std::string> Commands;
  std::string Class;
  std::string Description;
  std::string Serial;
};

// A parsed ~HI answer.
struct HostIdentification {
  std::string Model;
  int DPI = 0;
  std::string Firmware;
};

// The printer-port status byte.
struct LPTStatus {
  uint8_t Raw = 0;
  bool PaperEmpty = false;  // bit 0x20
  bool Selected = false;    // bit 0x10
  bool NotError = false;    // bit 0x08
  bool Reliable = false;    // neither 0x00 nor 0xFF

  static LPTStatus From(uint8_t b);
  // The operator's words for what the byte reports; empty when fine or not reliable.
  std::string Problem() const;
};

// One status query of a device.
struct UsbStatusReport {
  std::optional<LPTStatus> LPT;          // absent when the port status could not be read
  Status Hardware;                       // from ~HS; `known` false without an answer
  std::optional<common::Error> HSErr;    // why ~HS gave nothing, when it was asked
};

// The record of a device path: ID, VID, PID, Zebra, serial, present, display name.
USBPrinterInfo ParseUSBDevicePath(std::string_view path);
IEEE1284 ParseIEEE1284(std::string_view buf);
// The model without vendor words, language tags or resolution, and the resolution found (0 when none).
std::pair<std::string, int> NormalizeModel(std::string_view raw);
// The answer's model, resolution and firmware; nothing when it is not a ~HI answer.
std::optional<HostIdentification> ParseHostIdentification(std::string_view raw);
std::string BuildDisplayName(const USBPrinterInfo& u);

// Text from a device made fit to show: valid UTF-8, control characters as spaces.
std::string DeviceText(std::string_view s);

// id, device_path, vid, pid, serial_number, port_name, is_zebra, present, identified,
// manufacturer, model, dpi, firmware, commands, display_name, ieee1284_id, label_length_dots,
// thermal_transfer, identify_note (empty, zero and absent members left out where allowed).
nlohmann::ordered_json ToJSON(const USBPrinterInfo& u);
// raw, paper_empty, selected, not_error, reliable.
nlohmann::ordered_json ToJSON(const LPTStatus& s);

}  // namespace printer
