#pragma once
// The operator's test label (frame, title, print mode, size, resolution, media, time, printer
// model, QR code) and the ruler label (millimetre ticks along the top and left edges, centimetre
// numbers, the configured size and offsets), each in ZPL or EPL2 for the printer's language.
//
// The composers are pure: the caller passes the local time already broken down.
//
// Thread-safety: pure functions.

#include <string>
#include <string_view>

#include "label/label_config.h"
#include "printer/usb_printer_info.h"

namespace label {

// A local wall-clock time as printed on the test label.
struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
};

// "05/03/2025 09:07:02": day/month/year hours:minutes:seconds, 24-hour clock.
std::string FormatLocalTime(const LocalTime& t);

struct TestPayload {
  std::string payload;
  std::string language;  // "ZPL" or "EPL"
};

// The test and ruler labels for a printer: no cfg means DefaultLabelConfig; the model comes from
// info; the EPL variant when info's language is EPL, else the ZPL one.
TestPayload BuildTestLabel(const printer::USBPrinterInfo* info, const LabelConfig* cfg, const LocalTime& now);
TestPayload BuildRulerLabel(const printer::USBPrinterInfo* info, const LabelConfig* cfg, const LocalTime& now);

std::string BuildZPLTestLabel(const LabelConfig& cfg, std::string_view model, const LocalTime& now);
std::string BuildEPLTestLabel(const LabelConfig& cfg, std::string_view model, const LocalTime& now);
// The ruler prints no time; the EPL ruler no model either.
std::string BuildZPLRulerLabel(const LabelConfig& cfg, std::string_view model, const LocalTime& now);
std::string BuildEPLRulerLabel(const LabelConfig& cfg, std::string_view model, const LocalTime& now);

// "Etiqueta para colar" in sticker mode, else "Direto no crachá".
std::string_view modeName(const LabelConfig& cfg);
// "marca preta", "continua" or "com espaco (gap)".
std::string_view mediaLabel(std::string_view mediaType);
// The font height at which s fills at most avail dots (glyphs taken as 0.55 of the height wide),
// then clampInt(.., 14, max): below 14 gives 14 even when max is smaller; max for an empty text.
int fitFont(std::string_view s, int64_t avail, int max);

}  // namespace label
