// The simulated-devices file of the USB monitor.

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/file_ops.h"
#include "platform/fs_path.h"
#include "printer/usb/usb_monitor.h"
#include "printer/usb/usb_records.h"

namespace printer {

namespace {

const common::Error ErrBadMember("membro de tipo inválido");

// A path field from the file: lower case, without "#" (the path's field separator).
std::string Field(std::string_view s) {
  // Dropping '#' keeps one file field from adding path fields, so the built path splits back into
  // the intended parts.
  std::string out;
  for (char c : common::AsciiLower(common::TrimSpace(s))) {
    if (c != '#') out.push_back(c);
  }
  return out;
}

// The text member `key`; missing or null gives "".
common::Result<std::string> Text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  // Optional members: leaving one out or writing null is not an error.
  if (it == o.end() || it->is_null()) return std::string();
  if (!it->is_string()) return common::Fail(common::Error::Wrap(ErrBadMember, key));
  // File text is cleaned like device text, so it is shown the same way.
  return DeviceText(it->get_ref<const std::string&>());
}

common::Result<USBPrinterInfo> Device(const nlohmann::json& o) {
  if (!o.is_object()) return common::Fail("um item não é um objeto");
  auto vid = Text(o, "vid"), pid = Text(o, "pid"), serial = Text(o, "serial"), mfg = Text(o, "manufacturer"),
       model = Text(o, "model"), fw = Text(o, "firmware");
  // The first failing member, in this order, is the one reported.
  for (auto* r : {&vid, &pid, &serial, &mfg, &model, &fw}) {
    if (!*r) return common::Fail(r->error());
  }
  int dpi = 0;
  if (auto it = o.find("dpi"); it != o.end() && !it->is_null()) {
    // Only whole numbers from 0 to 100000 are taken; fractions, strings and negatives fail the
    // whole item.
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 100000) {
      return common::Fail(common::Error::Wrap(ErrBadMember, "dpi"));
    }
    dpi = static_cast<int>(it->get<int64_t>());
  }
  std::vector<std::string> commands;
  if (auto it = o.find("commands"); it != o.end() && !it->is_null()) {
    if (!it->is_array()) return common::Fail(common::Error::Wrap(ErrBadMember, "commands"));
    for (const auto& c : *it) {
      if (!c.is_string()) return common::Fail(common::Error::Wrap(ErrBadMember, "commands"));
      commands.push_back(DeviceText(c.get_ref<const std::string&>()));
    }
  }
  std::string v = Field(*vid), p = Field(*pid), s = Field(*serial);
  // A device with no VID is made a Zebra one.
  if (v.empty()) v = "0a5f";
  // The built path goes through the same parser as a real one, so ID, SerialNumber, Present and
  // the path fields match a plugged-in device.
  USBPrinterInfo u = ParseUSBDevicePath(fmt::format("\\\\?\\usb#vid_{}&pid_{}#{}#{}", v, p, s, platform::kUSBPrintClassGUID));
  // The ids as the file gives them: a missing pid stays empty instead of taking the next field.
  u.VID = v.substr(0, 4);
  // Long ids are cut to four characters: "00810" gives "0081", "" stays "".
  u.PID = p.substr(0, 4);
  u.IsZebra = u.VID == "0a5f";
  u.Manufacturer = *mfg;
  u.Model = *model;
  u.DPI = dpi;
  u.Firmware = *fw;
  u.Commands = std::move(commands);
  // Rebuilt after the maker, model and dpi are set, since the parser named the device from the
  // path alone.
  u.DisplayName = BuildDisplayName(u);
  return u;
}

}  // namespace

common::Result<std::vector<USBPrinterInfo>> FileUSBEnumerator::List() {
  std::string body;
  if (auto ec = platform::ReadWholeFile(Path, body)) {
    std::error_code missing;
    // Only a file that surely does not exist means no simulated devices; a failed existence check
    // or any other read error is reported.
    if (!std::filesystem::exists(platform::FsPath(Path), missing) && !missing) return std::vector<USBPrinterInfo>{};
    return common::Fail(common::Error::Wrap(common::SystemError(ec), fmt::format("não foi possível ler {}", common::Quote(Path))));
  }
  if (common::TrimSpace(body).empty()) return std::vector<USBPrinterInfo>{};
  auto bad = [](const common::Error& cause) { return common::FailWrap(cause, "arquivo de USB simulado inválido"); };
  // Parsing without exceptions: malformed text gives a discarded value, checked next.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return bad(common::Error("JSON malformado"));
  if (!doc.is_array()) return bad(common::Error("o conteúdo não é uma lista"));
  std::vector<USBPrinterInfo> out;
  for (const auto& o : doc) {
    auto u = Device(o);
    // One bad item fails the whole file; no partial list is returned.
    if (!u) return bad(u.error());
    out.push_back(std::move(*u));
  }
  return out;
}

}  // namespace printer
