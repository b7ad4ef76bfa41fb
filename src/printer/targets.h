#pragma once
// The grammar of printer targets: one line of text naming a printer. A network target is host:port
// with its own port (no port is ever assumed); a USB target is a device path, a "usb:" selector or
// one of the words usb, raw_usb, zebra_usb; USB001-style names are the spooler's USB ports; a few
// generic words stand for "the label printer"; anything else names a print queue.
//
// All functions are pure and thread-safe.

#include <string_view>
#include <vector>

#include "common/error.h"
#include "printer/usb_printer_info.h"

namespace printer {

// Not empty, no space, backslash or tab, host:port with a non-empty host (an IPv6 host in brackets)
// and a decimal port from 1 to 65535. The text is not trimmed first.
bool IsNetworkTarget(std::string_view t);
// Trimmed and lower-cased: starts with "\\?\usb#" or "usb:", or is "usb", "raw_usb" or "zebra_usb".
bool IsUSBTarget(std::string_view t);
// Trimmed and upper-cased: "USB0" followed by digits only, six characters at least (USB001).
bool isUSBPortName(std::string_view t);
// Trimmed and lower-cased: empty or one of auto, label, zebra, padrao, padrão, default, etiqueta.
bool isGenericZebraTarget(std::string_view t);

// The longest target text taken from a caller.
inline constexpr size_t kMaxTargetBytes = 200;

// Whether a caller's printer text (trimmed first) is one of the forms above, with the reason in
// Portuguese when it is not: blank, too long, control characters, a network address without its
// port (192.168.1.150) or with a port out of range, a queue name with a comma or a stray backslash
// (only \\server\queue has them).
common::Status CheckTarget(std::string_view t);

// The USB printer a target means, for callers that must talk to the device itself. Not-ready
// errors when the target is not a USB one or no matching printer is present.
common::Result<USBPrinterInfo> PickUSBForTarget(const std::vector<USBPrinterInfo>& list, std::string_view target);

// The list entry a USB target, port name or generic word selects (a copy); `list` holds present
// devices only. Not-ready errors name what was not found.
common::Result<USBPrinterInfo> pickUSBPrinter(const std::vector<USBPrinterInfo>& list, std::string_view target);

}  // namespace printer
