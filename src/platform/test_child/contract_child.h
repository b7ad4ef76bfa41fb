#pragma once
// The system-specific parts of the contract tables' helper program (contract_child.cpp).

#include <string>
#include <vector>

namespace contract_child {

// The arguments after the program's name, as this system's own parser split the command line.
std::vector<std::string> OwnArguments(int argc, char** argv);
// Starts this program again with `args`, as a plain child (Linux: in this process's group), without
// waiting; its process id, or -1.
int StartChild(const std::vector<std::string>& args);
// Shows one top-level window per title, of window class `cls`, until each is closed (a close
// request is ignored when `ignoreClose`) or `lifeMs` passes; the exit code.
int ShowWindows(const std::string& cls, const std::vector<std::string>& titles, bool ignoreClose, int lifeMs);

}  // namespace contract_child
