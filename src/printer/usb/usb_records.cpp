/*
 * Turns raw device data into printer records. It parses USB device interface paths, IEEE 1284 ID
 * strings and host identification replies, cleans model names, decodes a parallel-port status
 * byte, builds display names and writes records as JSON. The 1284 and host-reply parsers pass
 * their text through DeviceText, ParseHostIdentification cleans its model with NormalizeModel, and
 * ParseUSBDevicePath names the device through BuildDisplayName. The cleaning patterns are compiled
 * once, on first use.
 */
#include "printer/usb/usb_records.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "common/text.h"

namespace printer {

namespace {

const re2::RE2& VendorWord() {
  static const re2::RE2 re("(?i)^(ztc|zebra technologies|zebra)\\s+");
  return re;
}
const re2::RE2& LanguageTag() {
  static const re2::RE2 re("(?i)\\s*\\((epl|zpl|cpcl)[^)]*\\)");
  return re;
}
// Three digits followed by dpi, with an optional separator before them, such as "-203dpi" or " 300
// dpi"; the digits are captured.
const re2::RE2& Resolution() {
  static const re2::RE2 re("(?i)[-_ ]?(\\d{3})\\s*dpi");
  return re;
}
const re2::RE2& TrailingLanguage() {
  static const re2::RE2 re("(?i)\\s+(zpl|epl|cpcl)(\\s+\\S+)?$");
  return re;
}

std::string Trim(std::string_view s) { return std::string(common::TrimSpace(s)); }

// Returns the four characters after the first match of key, or empty when the key is missing or
// fewer than four characters follow: "vid_0a5f&pid_0081" with "pid_" gives "0081".
std::string FourAfter(const std::string& lower, std::string_view key) {
  size_t p = lower.find(key);
  if (p == std::string::npos || p + key.size() + 4 > lower.size()) return {};
  return lower.substr(p + key.size(), 4);
}

}  // namespace

// Invalid UTF-8 is repaired first, then every control rune becomes a space, so tabs and line
// breaks split words instead of joining them.
std::string DeviceText(std::string_view s) {
  std::string valid = common::ValidUTF8(s);
  std::string out;
  out.reserve(valid.size());
  for (size_t p = 0; p < valid.size();) {
    char32_t r = common::DecodeRune(valid, p);
    common::AppendRune(out, common::IsControl(r) ? U' ' : r);
  }
  return out;
}

LPTStatus LPTStatus::From(uint8_t b) {
  LPTStatus s;
  s.Raw = b;
  s.PaperEmpty = (b & 0x20) != 0;
  s.Selected = (b & 0x10) != 0;
  s.NotError = (b & 0x08) != 0;
  s.Reliable = b != 0x00 && b != 0xFF;
  return s;
}

std::string LPTStatus::Problem() const {
  if (!Reliable) return {};
  if (PaperEmpty) return "sem etiqueta/papel";
  if (!NotError) return "impressora em erro (tampa aberta, sem ribbon ou travamento)";
  if (!Selected) return "impressora offline ou em pausa";
  return {};
}

USBPrinterInfo ParseUSBDevicePath(std::string_view path) {
  USBPrinterInfo u;
  u.DevicePath = std::string(path);
  // ID is the lowercased path, so paths that differ only in case map to one device; the VID and
  // PID are read from it, while the serial keeps the case of the original path.
  u.ID = common::AsciiLower(path);
  u.Present = true;
  u.VID = FourAfter(u.ID, "vid_");
  u.PID = FourAfter(u.ID, "pid_");
  u.IsZebra = u.VID == "0a5f";
  auto fields = common::Split(u.DevicePath, "#");
  if (fields.size() >= 3) u.SerialNumber = fields[2];
  u.DisplayName = BuildDisplayName(u);
  return u;
}

IEEE1284 ParseIEEE1284(std::string_view buf) {
  while (!buf.empty() && buf.back() == '\0') buf.remove_suffix(1);
  // A two-byte big-endian length prefix is dropped only when it roughly matches the buffer size
  // and the third byte is printable ASCII. For 16 bytes starting 0x00 0x10 'M', n is 16, which
  // lies within 15 to 18, so the prefix goes.
  if (buf.size() >= 3) {
    size_t n = (static_cast<unsigned char>(buf[0]) << 8) | static_cast<unsigned char>(buf[1]);
    unsigned char third = static_cast<unsigned char>(buf[2]);
    if (n >= 2 && n + 1 >= buf.size() && n <= buf.size() + 2 && third >= 0x20 && third <= 0x7e) buf.remove_prefix(2);
  }
  // Leading runes that are not letters, undecodable bytes included, are skipped, so parsing starts
  // at the first key.
  size_t start = 0;
  while (start < buf.size()) {
    size_t next = start;
    char32_t r = common::DecodeRune(buf, next);
    if (r != U'\uFFFD' && common::IsLetter(r)) break;
    start = next;
  }
  buf.remove_prefix(start);
  IEEE1284 id;
  id.Raw = Trim(DeviceText(buf));
  // Keys match case-insensitively in short or long form; parts without a colon and unknown keys
  // are ignored, and a repeated key keeps its last value.
  for (const auto& part : common::Split(id.Raw, ";")) {
    size_t colon = part.find(':');
    if (colon == std::string::npos) continue;
    std::string key = common::AsciiLower(Trim(std::string_view(part).substr(0, colon)));
    std::string value = Trim(std::string_view(part).substr(colon + 1));
    if (key == "mfg" || key == "manufacturer") {
      id.Manufacturer = value;
    } else if (key == "mdl" || key == "model") {
      id.Model = value;
    } else if (key == "cmd" || key == "command set") {
      for (const auto& c : common::Split(value, ",")) {
        std::string t = Trim(c);
        if (!t.empty()) id.Commands.push_back(std::move(t));
      }
    } else if (key == "cls" || key == "class") {
      id.Class = value;
    } else if (key == "des" || key == "description") {
      id.Description = value;
    } else if (key == "sn" || key == "sern" || key == "serialnumber") {
      id.Serial = value;
    }
  }
  return id;
}

// For example, "Zebra ZD420-300dpi ZPL" loses the vendor word, then "-300dpi" sets dpi to 300,
// then the trailing " ZPL" goes, giving {"ZD420", 300}; without a resolution, dpi stays 0.
std::pair<std::string, int> NormalizeModel(std::string_view raw) {
  std::string s = Trim(raw);
  re2::RE2::Replace(&s, VendorWord(), "");
  re2::RE2::GlobalReplace(&s, LanguageTag(), "");
  int dpi = 0;
  std::string digits;
  if (re2::RE2::PartialMatch(s, Resolution(), &digits)) {
    dpi = std::stoi(digits);
    re2::RE2::GlobalReplace(&s, Resolution(), "");
  }
  re2::RE2::Replace(&s, TrailingLanguage(), "");
  return {Trim(s), dpi};
}

std::optional<HostIdentification> ParseHostIdentification(std::string_view raw) {
  std::string s;
  // The STX, ETX, CR and LF bytes are dropped. A reply counts only with a non-empty first field
  // and a second field starting with V: "ZTC ZD220-203dpi,V1,8" gives ZD220, 203 dpi and firmware
  // V1. A model that cleans down to nothing is rejected.
  for (char c : raw) {
    if (c != '\x02' && c != '\x03' && c != '\r' && c != '\n') s.push_back(c);
  }
  s = Trim(DeviceText(s));
  auto fields = common::Split(s, ",");
  if (fields.size() < 2 || common::TrimSpace(fields[0]).empty()) return std::nullopt;
  std::string fw = Trim(fields[1]);
  if (fw.empty() || (fw[0] != 'V' && fw[0] != 'v')) return std::nullopt;
  HostIdentification hi;
  std::tie(hi.Model, hi.DPI) = NormalizeModel(fields[0]);
  hi.Firmware = fw;
  if (hi.Model.empty()) return std::nullopt;
  return hi;
}

namespace {

std::string BaseName(const USBPrinterInfo& u) {
  std::string brand = u.Manufacturer;
  // An empty manufacturer becomes Zebra for Zebra devices, and "Zebra Technologies" in any case
  // shortens to Zebra.
  if (brand.empty() && u.IsZebra) brand = "Zebra";
  if (common::ToLower(brand) == "zebra technologies") brand = "Zebra";
  if (!u.Model.empty()) {
    std::string name = u.Model;
    // The brand is prefixed unless the model already starts with it: EPSON with TM-T20 gives
    // "EPSON TM-T20", while Zebra with "Zebra ZD220" stays as it is.
    if (!brand.empty() && !common::StartsWith(common::ToLower(u.Model), common::ToLower(brand))) {
      name = brand + " " + u.Model;
    }
    if (u.DPI > 0) name += fmt::format(" ({} dpi)", u.DPI);
    return name;
  }
  if (u.IsZebra) return "Impressora Zebra (USB, PID " + common::ToUpper(u.PID) + ")";
  return "Impressora USB (VID " + common::ToUpper(u.VID) + ":" + common::ToUpper(u.PID) + ")";
}

}  // namespace

std::string BuildDisplayName(const USBPrinterInfo& u) {
  std::string name = BaseName(u);
  auto zpl = u.SupportsZPL();
  // When SupportsZPL reports a known answer without ZPL, the command sets are appended, such as "
  // — modo EPL (sem ZPL)".
  if (zpl.known && !zpl.supported) name += " — modo " + common::Join(u.Commands, "/") + " (sem ZPL)";
  return name;
}

nlohmann::ordered_json ToJSON(const USBPrinterInfo& u) {
  nlohmann::ordered_json j;
  j["id"] = u.ID;
  j["device_path"] = u.DevicePath;
  j["vid"] = u.VID;
  j["pid"] = u.PID;
  j["serial_number"] = u.SerialNumber;
  if (!u.PortName.empty()) j["port_name"] = u.PortName;
  j["is_zebra"] = u.IsZebra;
  j["present"] = u.Present;
  j["identified"] = u.Identified;
  if (!u.Manufacturer.empty()) j["manufacturer"] = u.Manufacturer;
  if (!u.Model.empty()) j["model"] = u.Model;
  if (u.DPI != 0) j["dpi"] = u.DPI;
  if (!u.Firmware.empty()) j["firmware"] = u.Firmware;
  if (!u.Commands.empty()) j["commands"] = u.Commands;
  j["display_name"] = u.DisplayName;
  if (!u.IEEE1284.empty()) j["ieee1284_id"] = u.IEEE1284;
  if (u.LabelLengthDots != 0) j["label_length_dots"] = u.LabelLengthDots;
  if (u.ThermalTransfer) j["thermal_transfer"] = *u.ThermalTransfer;
  if (!u.IdentifyNote.empty()) j["identify_note"] = u.IdentifyNote;
  return j;
}

nlohmann::ordered_json ToJSON(const LPTStatus& s) {
  nlohmann::ordered_json j;
  j["raw"] = s.Raw;
  j["paper_empty"] = s.PaperEmpty;
  j["selected"] = s.Selected;
  j["not_error"] = s.NotError;
  j["reliable"] = s.Reliable;
  return j;
}

}  // namespace printer
