#pragma once
// Linux only: the live processes that belong to the same simulation root as this one (their
// QUILLORA_SIM_ROOT equals ours), with their image names and program paths. The stand-ins for
// "every process of this name" and "a program in use" look only at these.

#include <string>
#include <vector>

#include "common/error.h"

namespace platform {

std::vector<int> ProcessesOfThisRoot();
// The live processes whose QUILLORA_SIM_ROOT is `root`.
std::vector<int> ProcessesOfRoot(const std::string& root);
// The live processes of a process group, of any root.
std::vector<int> ProcessesOfGroup(int group);
// The base name of the program the process was started as ("" when unknown).
std::string ImageNameOf(int pid);
// The program file the process runs ("" when unknown).
std::string ProgramOf(int pid);
// The stand-in of Windows' lock on a running program: a "file in use" error (code 32) when a live
// process of this root runs a program inside `path` (or `path` itself).
common::Status RefuseWhileRunningInside(const std::string& path);

}  // namespace platform
