#pragma once
// Child processes: run-and-capture with a limit, detached starts, and ending processes by image
// name or as a tree. Processes are real on every system.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace platform {

struct Captured {
  int exitCode = -1;      // -1 when it was killed
  bool timedOut = false;  // killed at the limit
  std::string out;        // its standard output
};

// Runs `program` with `args` hidden (no console, standard input and error closed), captures its
// standard output and kills it when it has not ended within `limit`. The error is that of starting.
common::Result<Captured> RunCaptured(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit);

struct DetachedOptions {
  std::vector<std::pair<std::string, std::string>> env;  // set on top of this process's environment
  std::string outputPath;                                // standard output and error; empty: none
};
// Starts `program` detached in a session of its own and returns its process id; it is not waited for.
common::Result<int> SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                                  const DetachedOptions& opts);

// Ends every process whose image is named `image`, except the calling process. On Linux only
// processes of the same simulation root are reached, so a test never touches anything else.
void KillByImageName(const std::string& image);
// Ends a process and the processes it started, and theirs (Linux: every process of its group, which
// a detached start makes its own; Windows: by the parent ids of the live processes). The calling
// process is never ended, even when it is of that tree (Windows: then neither is what it started).
void KillTree(int pid);
// Whether the process exists and has not ended (an unreaped child counts as ended).
bool ProcessAlive(int pid);

}  // namespace platform
