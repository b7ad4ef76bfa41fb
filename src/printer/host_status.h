#pragma once
// The printer's host status: the answer to the three-byte query "~HS" and the operator's words for
// the problems it reports. Pure functions, thread-safe.

#include <string>
#include <string_view>

#include "printer/status.h"

namespace printer {

// The query a ZPL printer answers with its host status.
inline constexpr std::string_view kHostStatusQuery = "~HS";

// Parses the framed answer (STX/ETX and CR/LF tolerated). An answer that is not complete gives
// `known` false with only `raw` set.
Status ParseHostStatus(std::string_view raw);

// The Portuguese names of the active problems joined by ", " (paper, head, ribbon, pause,
// temperatures, buffer); empty when none is active or the status is not known.
std::string Problem(const Status& st);

}  // namespace printer
