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
// Ends every agent process ("quillora-agent.exe", and the update watch run from
// "quillora-agent.exe.old") except the calling one.
void StopRunningAgent();
// Whether, within the health wait, GET <base>/health answers 200 from the installed build (its
// "agent_version" is `version`) while the service still runs. Another program answering on the
// address is no proof.
bool WaitHealth(const std::string& base, const std::string& version, const Timing& t);

}  // namespace installer
