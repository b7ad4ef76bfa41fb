/*
 * Classifies a line of printer text as a network address, a USB target, a spooler USB port name, a
 * generic word or a queue name. It checks caller text against those forms and picks the USB device
 * a target selects. CheckTarget tries the accepting forms before its address heuristics.
 * PickUSBForTarget checks the target kind before pickUSBPrinter matches entries in list order.
 */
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
  // The last colon splits host from port, so '[::1]:9100' gives host '::1' and port '9100'.
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h;
  if (!s.empty() && s[0] == '[') {
    size_t end = s.find(']');
    // The closing bracket must sit right before that colon, so '[::1]9100' fails.
    if (end == std::string_view::npos || end + 1 != colon) return false;
    h = s.substr(1, end - 1);
  } else {
    h = s.substr(0, colon);
    // A colon left in an unbracketed host, as in '::1:9100', is refused.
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
  // Leading zeros are allowed, so '00009100' has four significant digits. A port longer than five
  // digits fails here if it is all zeros or has more than five significant digits, so stol never
  // overflows.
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
  // Digits are checked from index 3, the prefix's '0'. 'USB001' passes and 'USB01' is too short.
  return common::StartsWith(s, "USB0") && s.size() >= 6 && AllDigits(std::string_view(s).substr(3));
}

bool isGenericZebraTarget(std::string_view t) {
  // Because the empty string is one of the words, blank or all-space text counts as generic.
  static constexpr std::array<std::string_view, 8> kWords = {"",        "auto",    "label",   "zebra",
                                                             "padrao",  "padrão", "default", "etiqueta"};
  std::string s = common::ToLower(common::TrimSpace(t));
  for (auto w : kWords)
    if (s == w) return true;
  return false;
}

namespace {

bool OnlyOf(std::string_view s, std::string_view chars) {
  return !s.empty() && s.find_first_not_of(chars) == std::string_view::npos;
}

// Text someone meant as a network address: an IPv4 host, an IPv6 one (bracketed or bare), or a
// name followed by a numeric port.
bool LooksLikeAddress(std::string_view t) {
  if (t.find(' ') != std::string_view::npos) return false;
  if (t.starts_with('[')) return true;
  const size_t colon = t.rfind(':');
  const std::string_view host = t.substr(0, colon);
  if (OnlyOf(host, "0123456789.") && host.find('.') != std::string_view::npos) return true;
  if (colon == std::string_view::npos) return false;
  // With several colons, the text is an address only if it is made of hex digits, colons and dots,
  // as 'fe80::1:9100' is.
  if (t.find(':') != colon) return OnlyOf(t, "0123456789abcdefABCDEF:.");
  // With one colon, the text is an address when only digits follow it, so 'impressora:70000' is
  // one and 'Zebra:GK420' is a queue name.
  return OnlyOf(t.substr(colon + 1), "0123456789");
}

// A shared queue's path: \\server\queue, both parts present.
bool IsSharedQueuePath(std::string_view t) {
  if (!t.starts_with("\\\\")) return false;
  std::string_view rest = t.substr(2);
  const size_t sep = rest.find('\\');
  // Needs exactly one separator with text on both sides, so '\\servidor\' and '\\a\b\c' fail.
  return sep != std::string_view::npos && sep > 0 && sep + 1 < rest.size() &&
         rest.find('\\', sep + 1) == std::string_view::npos;
}

}  // namespace

common::Status CheckTarget(std::string_view target) {
  const std::string_view t = common::TrimSpace(target);
  if (t.empty()) return common::Fail("informe a impressora: IP:porta, usb ou o nome da fila");
  if (t.size() > kMaxTargetBytes)
    return common::Failf("o nome da impressora passa de {} bytes", kMaxTargetBytes);
  // Bytes are read unsigned, so bytes from 0x80 up pass here and are judged by the UTF-8 test.
  for (unsigned char c : t)
    if (c < 0x20 || c == 0x7f) return common::Fail("o nome da impressora tem quebra de linha ou caractere de controle");
  if (common::ValidUTF8(t) != t) return common::Fail("o nome da impressora não é texto UTF-8 válido");
  // A valid address, USB form or generic word is accepted before any heuristic runs.
  if (IsUSBTarget(t) || isUSBPortName(t) || isGenericZebraTarget(t) || IsNetworkTarget(t)) return {};
  if (LooksLikeAddress(t)) {
    if (t.find(':') == std::string_view::npos)
      return common::Failf("falta a porta no endereço {}: escreva-o com a porta, como {}:9100", t, t);
    return common::Failf("endereço de rede {} inválido: escreva IP:porta, com a porta de 1 a 65535 "
                         "(ex.: 192.168.1.150:9100; IPv6 entre colchetes, ex.: [fe80::1]:9100)",
                         t);
  }
  if (t.find(',') != std::string_view::npos) return common::Fail("o nome de uma fila de impressão não pode ter vírgula");
  if (t.find('\\') != std::string_view::npos && !IsSharedQueuePath(t))
    return common::Fail("barra invertida só no caminho de uma fila compartilhada (\\\\servidor\\fila)");
  return {};
}

common::Result<USBPrinterInfo> PickUSBForTarget(const std::vector<USBPrinterInfo>& list, std::string_view target) {
  bool generic = isGenericZebraTarget(target);
  if (!IsUSBTarget(target) && !isUSBPortName(target) && !generic) {
    return common::Fail(NotReadyError(fmt::format("o destino {} não é USB", common::Quote(target))));
  }
  if (generic) {
    bool zebra = false;
    // A generic word needs an entry that is both a Zebra and present. Without one, the pick fails
    // and does not fall back to another device.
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
    // The selector is cut from the lower-cased text, so every comparison below sees lower case.
    std::string sel(common::TrimSpace(std::string_view(lower).substr(4)));
    if (!sel.empty()) {
      for (const auto& p : list) {
        // The first entry in list order wins if it matches by serial, port name, exact VID:PID
        // such as '0a5f:0081', PID, or an ID substring.
        if (EqualFold(p.SerialNumber, sel) || EqualFold(p.PortName, sel) || p.VID + ":" + p.PID == sel ||
            EqualFold(p.PID, sel) || common::ToLower(p.ID).find(sel) != std::string::npos) {
          return p;
        }
      }
    }
    // The message quotes the selector as typed. An empty selector also ends here.
    return common::Fail(
        NotReadyError(fmt::format("a impressora USB {} não está conectada", common::Quote(t.substr(4)))));
  }
  if (isUSBPortName(t)) {
    for (const auto& p : list)
      if (EqualFold(p.PortName, t)) return p;
    return common::Fail(NotReadyError(fmt::format("nenhuma impressora conectada na porta {}", common::ToUpper(t))));
  }
  // Any other target takes the first Zebra, then the first entry.
  for (const auto& p : list)
    if (p.IsZebra) return p;
  if (!list.empty()) return list.front();
  return common::Fail(NotReadyError("nenhuma impressora USB detectada: plugue a Zebra no USB e ligue-a"));
}

}  // namespace printer
