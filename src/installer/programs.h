#pragma once
// The agent program as the installer handles it: its version, its copy, its processes, its health.

#include <chrono>
#include <string>

#include "common/error.h"
#include "installer/options.h"

namespace installer {

// What `program -version` prints, trimmed; "" when it cannot start. Killed after `limit`.
std::string InstalledVersion(const std::string& program, std::chrono::milliseconds limit);
// Copies `source` over `target` (0755), retrying; nothing to do when they are the same file.
common::Status CopyFileRetry(const std::string& source, const std::string& target, const Timing& t);
// Ends every agent process ("quillora-agent.exe") except the calling one.
void StopRunningAgent();
// Whether GET <base>/health answers 200 within `limit`.
bool WaitHealth(const std::string& base, const Timing& t);

}  // namespace installer
