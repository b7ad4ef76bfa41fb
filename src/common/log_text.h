#pragma once
// Text from outside (a request's path or header, a cloud's answer, a printer's reply) on its way
// into a log line. A request can carry line feeds, NUL, invalid UTF-8 and tens of kilobytes in its
// path: written as it stands, it would forge log lines, garble the file, and a few hundred such
// requests would rotate every earlier line out of the size-capped service log.

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Bytes of an outside text kept in a log line.
inline constexpr size_t kLogTextMax = 200;
// Bytes of a whole logged message.
inline constexpr size_t kLogMessageMax = 8192;

// `s` as it goes into a log line: as it is when it is short and plain (printable runes, no
// blank, no quote or backslash), so ordinary paths and ids read as before; otherwise in double
// quotes with Go's escapes for control characters, invalid UTF-8 and invisible runes, at most
// `max` bytes between the quotes, followed by "…(N bytes)" with the whole length when cut.
std::string LogQuote(std::string_view s, size_t max = kLogTextMax);

// A message made safe as one log entry, whatever reached it unquoted (an error text that wraps a
// cloud's answer, say): control characters but the tab and invalid UTF-8 escaped, every line after
// the first indented by a tab, so that no line of the entry can pass for another entry, and cut to
// `kLogMessageMax` bytes. A message without any of these comes back unchanged.
std::string LogEntry(std::string_view message);

}  // namespace common
