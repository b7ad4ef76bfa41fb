#pragma once
// The last step of every ZPL label payload: refit it to the loaded label and give it exactly one
// set of the configuration's media commands (type, tracking, darkness, position, rotation).
//
// Thread-safety: pure functions; the patterns are compiled once and only read.

#include <string>
#include <string_view>

#include "label/label_config.h"

namespace label {

// The payload to send. Removes the payload's own media type and tracking commands (and darkness
// commands when Darkness > 0, placement commands when the settings place the print), then writes
// the settings' ones right after the first ^XA (~SD before it). Without ^XA only the removals
// happen. Never fails.
std::string ApplyZPLMedia(std::string_view z, LabelConfig c);

// Rescales and centres a payload designed for another label size (its own ^PW/^LL), and writes
// the label's width and page length. Unchanged when KeepModelSize is set or the size is unusable.
std::string fitZPL(std::string_view z, LabelConfig c);
// Every dot size and coordinate of the payload's commands multiplied by s.
std::string scaleZPL(std::string_view z, double s);
// One parameter scaled: round(n * s) half away, at least min when n > 0; a parameter that is not
// an integer, or is 0, comes back as written.
std::string scaleArg(std::string_view a, double s, int min);

}  // namespace label
