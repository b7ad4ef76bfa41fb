#include "printer/targets.h"

#include <array>
#include <string>

#include "common/text.h"
#include "printer/status.h"

namespace printer {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\?\\usb#";

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The host:port rule of the platform's address parser: an IPv6 host needs brackets, a bare host
// may not hold a colon, and brackets appear only around the host.
bool SplitHostPort(std::string_view s, std::string_view& host, std::string_view& port) {
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h;
  if (!s.empty() && s[0] == '[') {
    size_t end = s.find(']');
    if (end == std::string_view::npos || end + 1 != colon) return false;
    h = s.substr(1, end - 1);
  } else {
    h = s.substr(0, colon);
    if (h.find(':') != std::string_view::npos) return false;
  }
  if (h.find_first_of("[]") != std::string_view::npos) return false;
  std::string_view p = s.substr(colon + 1);
  if (p.find_first_of("[]") != std::string_view::npos) return false;
  host = h;
  port = p;
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) { return common::ToLower(a) == common::ToLower(b); }

}  // namespace

bool IsNetworkTarget(std::string_view t) {
  if (t.empty() || t.find_first_of(" \\\t") != std::string_view::npos) return false;
  std::string_view host, port;
  if (!SplitHostPort(t, host, port) || host.empty() || !AllDigits(port)) return false;
  if (port.size() > 5) {
    size_t first = port.find_first_not_of('0');
    if (first == std::string_view::npos || port.size() - first > 5) return false;
  }
  long n = std::stol(std::string(port));
  return n >= 1 && n <= 65535;
}

bool IsUSBTarget(std::string_view t) {
  std::string s = common::ToLower(common::TrimSpace(t));
  return common::StartsWith(s, kDevicePrefix) || common::StartsWith(s, "usb:") || s == "usb" || s == "raw_usb" ||
         s == "zebra_usb";
}

bool isUSBPortName(std::string_view t) {
  std::string s = common::ToUpper(common::TrimSpace(t));
  return common::StartsWith(s, "USB0") && s.size() >= 6 && AllDigits(std::string_view(s).substr(3));
}

bool isGenericZebraTarget(std::string_view t) {
  static constexpr std::array<std::string_view, 8> kWords = {"",        "auto",    "label",   "zebra",
                                                             "padrao",  "padrão", "default", "etiqueta"};
  std::string s = common::ToLower(common::TrimSpace(t));
  for (auto w : kWords)
    if (s == w) return true;
  return false;
}

common::Result<USBPrinterInfo> PickUSBForTarget(const std::vector<USBPrinterInfo>& list, std::string_view target) {
  bool generic = isGenericZebraTarget(target);
  if (!IsUSBTarget(target) && !isUSBPortName(target) && !generic) {
    return common::Fail(NotReadyError(fmt::format("o destino {} não é USB", common::Quote(target))));
  }
  if (generic) {
    bool zebra = false;
    for (const auto& p : list) zebra = zebra || (p.IsZebra && p.Present);
    if (!zebra) return common::Fail(NotReadyError("nenhuma Zebra USB conectada"));
  }
  return pickUSBPrinter(list, target);
}

common::Result<USBPrinterInfo> pickUSBPrinter(const std::vector<USBPrinterInfo>& list, std::string_view target) {
  std::string_view t = common::TrimSpace(target);
  std::string lower = common::ToLower(t);
  if (common::StartsWith(lower, kDevicePrefix)) {
    for (const auto& p : list)
      if (EqualFold(p.DevicePath, t)) return p;
    return common::Fail(NotReadyError(fmt::format("a impressora USB {} não está conectada", common::Quote(t))));
  }
  if (common::StartsWith(lower, "usb:")) {
    std::string sel(common::TrimSpace(std::string_view(lower).substr(4)));
    if (!sel.empty()) {
      for (const auto& p : list) {
        if (EqualFold(p.SerialNumber, sel) || EqualFold(p.PortName, sel) || p.VID + ":" + p.PID == sel ||
            EqualFold(p.PID, sel) || common::ToLower(p.ID).find(sel) != std::string::npos) {
          return p;
        }
      }
    }
    return common::Fail(
        NotReadyError(fmt::format("a impressora USB {} não está conectada", common::Quote(t.substr(4)))));
  }
  if (isUSBPortName(t)) {
    for (const auto& p : list)
      if (EqualFold(p.PortName, t)) return p;
    return common::Fail(NotReadyError(fmt::format("nenhuma impressora conectada na porta {}", common::ToUpper(t))));
  }
  for (const auto& p : list)
    if (p.IsZebra) return p;
  if (!list.empty()) return list.front();
  return common::Fail(NotReadyError("nenhuma impressora USB detectada: plugue a Zebra no USB e ligue-a"));
}

}  // namespace printer
