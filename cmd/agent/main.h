#pragma once
// The agent program's body, shared by the entry points of every system.

#include <string>
#include <vector>

namespace agent {

// Runs the program with its arguments in UTF-8 (the program's own name left out); its exit status.
int ProgramMain(std::vector<std::string> args);

}  // namespace agent
