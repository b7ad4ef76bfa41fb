#pragma once
// The machine the contract tables run on: on Linux the stand-ins under a private simulation root
// (with the `quillora-scm` daemon when asked for), on Windows the system's own registry, service
// manager, processes and desktop. The tables themselves are the same on both.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "platform/services.h"

namespace platform::contract {

// What the service manager keeps about a service, read the machine's own way.
struct StoredService {
  ServiceConfig config;
  FailureActions recovery;
};

// Behaviours a machine may lack; a case that needs one is skipped there, with the reason.
enum class Facility {
  kRecovery,        // restarts a service after it failed, by its recovery actions
  kNonCrashFlag,    // keeps the flag that applies recovery to non-zero exit codes
  kCrashDetection,  // notices a service process that ended without reporting Stopped
  kMarkForDelete,   // keeps a deleted running service, marked, until it stops
  kDelayedRestart,  // carries out a restart asked for later through PowerShell
  kDelayedRestartByCommand,  // the same through the command interpreter
  kWithoutAdmin,    // runs a call without administrator rights
  kRefusePrompt,    // lets a test refuse the elevation prompt
  kServiceSession,  // runs services off the user's desktop, and starts programs in the user's session
};

// What a message box showed, as read by the one who answered it.
struct SeenBox {
  std::string title;
  std::string text;
};

class Machine {
 public:
  virtual ~Machine() = default;
  // The command line that runs the test service program with `args`.
  virtual std::string ServiceCommandLine(const std::vector<std::string>& args) const = 0;
  virtual common::Result<StoredService> Stored(std::string_view name) const = 0;
  // Why this machine cannot do it, or "" when it can.
  virtual std::string Lacks(Facility f) const = 0;
  // Runs `fn` as a process without administrator rights.
  virtual void WithoutAdmin(const std::function<void()>& fn) const = 0;
  // Presses `button` on the next message box titled `title` that this process shows, as a person
  // would (Windows: from another thread, on the box's own window; Linux: the stand-in's scripted
  // answer). AnsweredBox, after the box returned, tells what it showed.
  virtual void AnswerNextBox(const std::string& title, int button) = 0;
  virtual SeenBox AnsweredBox() = 0;
  // The next elevation prompt is refused (only where Lacks(kRefusePrompt) is "").
  virtual void RefuseNextPrompt() = 0;
};

// The helper program of the processes and desktop tables (test_child/contract_child.cpp).
std::string ChildProgram();

// Made once per test; with `serviceManager` its service manager can be reached until it dies.
std::unique_ptr<Machine> StartMachine(bool serviceManager);

// Polls `pred` until it holds or `limit` passes.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace platform::contract
