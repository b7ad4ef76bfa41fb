#pragma once
// Keeps ZPL away from a USB printer that says it cannot read it: such a printer would print the
// commands as text, or nothing, and the job would count as printed.
//
// Thread-safety: pure functions.

#include <string_view>

#include "common/error.h"
#include "printer/usb_printer_info.h"

namespace printer {

// True when the data, trimmed of white space, starts with "~" or holds "^XA". A "^XA" inside an
// EPL double-quoted text does not count: the quote runs to the next unescaped quote or to the end
// of the line, and a backslash inside it takes the next character (a line feed still ends it). So
// an EPL badge whose printed name holds "^XA" is still EPL.
bool looksLikeZPL(std::string_view data);

// A not-ready error (the job is held and retried later, no attempt spent) when the printer is
// identified, announces its command sets, none of them ZPL, and the data looks like ZPL:
// "a impressora <name> está em modo <sets joined by "/"> e não entende ZPL: ...". Otherwise ok.
common::Status languageGuard(const USBPrinterInfo& info, std::string_view data);

}  // namespace printer
