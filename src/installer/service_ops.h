#pragma once
// The agent's Windows service: its settings, its state in words, and removing and creating it.

#include <string>
#include <vector>

#include "common/error.h"
#include "installer/options.h"
#include "platform/services.h"
#include "platform/system.h"

namespace installer {

inline constexpr const char* kServiceName = "QuilloraAgent";
inline constexpr const char* kServiceDisplayName = "Quillora Totem Agent";

// "não instalado", "parado", "em execução", "iniciando" or "indisponível" (no administrator
// rights, or the service manager cannot be asked).
std::string ServiceState();

// The service command line: the installed program with -service, -db <database> and -no-browser.
std::string ServiceCommandLine(platform::System& sys);

// Stops and deletes the service; whether it existed.
common::Result<bool> RemoveService(const Timing& t);
// Creates the service with its recovery settings, starts it and waits until it runs.
common::Status InstallService(const std::string& commandLine, const Timing& t);
// Polls the service until it is in `state`.
common::Status WaitState(platform::ServiceState state, std::chrono::milliseconds limit, const Timing& t);

}  // namespace installer
