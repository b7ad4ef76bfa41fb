#pragma once
// The badge for printers that speak EPL2 instead of ZPL: the cloud's ZPL templates cannot drive
// them, so the layout is made here from the label size: the name in the largest built-in font that
// fits (on two lines when that makes it bigger), company, job title and place in decreasing sizes,
// a QR code at the right on wide labels, and the category reversed across the bottom.
//
// Thread-safety: pure function.

#include <string>

#include "label/label_config.h"

namespace label {

// The whole EPL2 job, ending with "P1\n". In sticker mode the configured fields decide which
// texts appear; in badge mode every text is printed. Never fails: a text that does not fit is
// shortened with "...", a line without room and a QR code without room are left out.
std::string BuildEPLBadge(const LabelConfig& cfg, BadgeFields f);

}  // namespace label
