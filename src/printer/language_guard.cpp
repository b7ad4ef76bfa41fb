/*
 * Decides whether print data is ZPL and refuses it, as not ready, for an identified USB printer
 * whose announced command sets lack ZPL. looksLikeZPL scans the data once, skipping EPL quoted
 * text; languageGuard combines it with the printer's SupportsZPL answer.
 */
#include "printer/language_guard.h"

#include <fmt/format.h>

#include "common/text.h"
#include "printer/status.h"

namespace printer {

bool looksLikeZPL(std::string_view data) {
  std::string_view s = common::TrimSpace(data);
  if (s.empty()) return false;
  if (s.front() == '~') return true;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      // A line feed ends the EPL command and its text; an escaped quote does not end the text.
      if (c == '\n' || c == '"') quoted = false;
      else if (c == '\\' && i + 1 < s.size() && s[i + 1] != '\n') ++i;
      // Nothing inside quoted text can match, not even "^XA".
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '^' && s.substr(i, 3) == "^XA") return true;
  }
  return false;
}

common::Status languageGuard(const USBPrinterInfo& info, std::string_view data) {
  if (!info.Identified || !looksLikeZPL(data)) return {};
  ZPLSupport zpl = info.SupportsZPL();
  // Unknown support, as when no command set is announced, lets the data through.
  if (!zpl.known || zpl.supported) return {};
  return common::Fail(NotReadyError(fmt::format(
      "a impressora {} está em modo {} e não entende ZPL: configure-a para ZPL (Zebra Setup Utilities) ou use um "
      "modelo/modo ZPL",
      info.DisplayName, common::Join(info.Commands, "/"))));
}

}  // namespace printer
