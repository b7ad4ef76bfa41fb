#pragma once
// Stored time text and identifiers.
//
// Stored time text is UTC with exactly nine fraction digits and a Z
// ("2024-05-01T12:34:56.120000000Z"): every such text has the same width, so text order is time
// order and the store compares and sorts these columns as text.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace common {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

inline Time Now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// The stored time text of `t`.
std::string Ts(Time t);
// Reads stored time text and the other time forms the store meets (RFC 3339 with an optional
// fraction and a Z or ±hh:mm zone; "2024-05-01 12:34:56.5 +0000 UTC"; "2024-05-01 12:34:56+02:00";
// "2024-05-01 12:34:56" as UTC). A " m=+..." suffix is ignored. Anything else is no time.
std::optional<Time> ParseTS(std::string_view text);
// RFC 3339 in UTC with the fraction trimmed of zeros ("2024-05-01T12:34:56.12Z").
std::string RFC3339Nano(Time t);

// "YYYY-MM-DDTHH:MM:SS" in local time followed by the zone offset (+hh:mm or -hh:mm; Z at offset
// zero), whole seconds.
std::string LocalRFC3339(std::time_t t);

// prefix-<unix nanoseconds in lower-case hex>-<8 random lower-case hex digits>.
std::string NewID(std::string_view prefix);

}  // namespace common
