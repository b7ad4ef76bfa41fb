#pragma once
// The installer program's entry: its flags and the choice between the setup wizard, its
// demonstration, the classic install and the elevated child.

#include <string>
#include <vector>

#include "payload.h"

namespace installerapp {

// The program's exit status for these arguments (without the program name).
int RunInstaller(const std::vector<std::string>& args, const Payload& agent);

}  // namespace installerapp
