#pragma once
// Programs started on the desktop of the user signed in at the computer's screen.
//
// A service runs in a session and window station of its own that no user sees (session 0 on
// Windows): a window it opens, or looks for, is not on the user's desktop. What it must do there
// it hands to a program started in the user's session, as that user.

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace platform {

// Whether this process shares the desktop the user sees (Windows: its window station is the
// interactive one, "WinSta0"; the Linux stand-in: it is not a service of the stand-in manager).
bool OnUserDesktop();

// Starts `program` with `args` as the user signed in at the screen, in that user's session and on
// that user's desktop, with that user's own environment and `env` set on top; not waited for. Its
// process id. Fails when nobody is signed in, or (Windows) when this process may not act for the
// user (only the system account of a service may).
common::Result<int> StartInUserSession(const std::string& program, const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace platform
