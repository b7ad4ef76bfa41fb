#pragma once
// Clean-up of a free text written straight into ZPL field data without a field-hex command (the
// lines of the test and ruler labels, a device model read from the printer), so that it cannot
// start a command.

#include <string>
#include <string_view>

namespace label {

// Every byte below 32 becomes a space; the text is trimmed of white space; then each "^" and "~"
// becomes a space and each backslash becomes "/".
std::string zplText(std::string_view s);

}  // namespace label
