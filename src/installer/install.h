#pragma once
// Installing the agent as a service, and removing it again. Both need administrator rights and
// run on the caller's thread (message boxes are modal).

#include <string>

#include "common/error.h"
#include "installer/options.h"
#include "platform/system.h"

namespace installer {

// Removes any previous install (carrying over an older per-user install's pairing), copies
// `source` as the installed program, creates and starts the service, writes the entries and
// shortcuts, and waits for the agent to answer. Only one install runs at a time on a machine.
common::Status Install(platform::System& sys, const std::string& source, const Options& opts);
// Removes the service, the entries, the shortcuts and the program (the data too when asked).
common::Status Uninstall(platform::System& sys, bool interactive, const Timing& t = {});

}  // namespace installer
