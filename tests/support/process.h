#pragma once
// Test support: child processes, temporary folders, free loopback ports and polling with a deadline.
// Used by every suite that runs a real program (the agent binary, the fake cloud program, helpers).
// The Windows test programs start no programs of their own: `Child` and `ListenLoopback` are built
// for Linux only (process_linux.cpp); the rest is portable.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A temporary folder removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A descriptor listening on 127.0.0.1 at a port of the system's choice (stored in `port`); -1 on failure.
int ListenLoopback(int& port);

// Polls `pred` until it is true or the timeout passes; true when it became true.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
             std::chrono::milliseconds every = std::chrono::milliseconds(20));

struct SpawnOptions {
  std::string cwd;                                    // empty: inherit
  std::map<std::string, std::string> env;             // set (on top of the cleaned environment)
  std::vector<std::string> unsetPrefixes = {"AGENT_", "QUILLORA_", "CENTRAL_API_URL"};
  std::string stdoutPath;                             // empty: /dev/null
  std::string stderrPath;                             // empty: /dev/null
};

// A child process; killed (SIGKILL) and reaped on destruction if still running.
class Child {
 public:
  Child() = default;
  Child(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& opts);
  ~Child();
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int sig) const;
  // Waits for the exit; the exit status (or 128+signal), or nullopt on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The threads this process has now.
int ThreadCount();

// The whole content of a file ("" when absent).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace testsupport
