#pragma once
// What the installer program hands the setup wizard, and how long the wizard waits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "installer/options.h"
#include "platform/system.h"

namespace setupui {

using Clock = std::chrono::steady_clock;

struct Timing {
  using ms = std::chrono::milliseconds;
  ms tick{2000};              // the watchdog's round
  ms heartbeatLimit{20000};   // page silent for longer: the wizard ends
  ms permissionLimit{180000};  // elevated child not reporting for longer: permission refused
  ms stallLimit{45000};       // no event or beat for longer: the install stopped responding
  ms workerBeat{2000};        // the in-process install keeps the stall limit away this often
  ms childBeat{2000};         // the elevated child's beat
  ms childPostLimit{5000};    // each post of the child
  ms shutdownGrace{2000};     // requests in flight at the end
  ms finishPause{300};        // the page's last answer on its way before the wizard ends
  ms previewBudget{20000};    // a code preview: finding the cloud and asking it
  ms nodeBudget{8000};        // of which finding a node at most
  ms cloudProbe{2500};        // each request while finding the cloud
  ms firstCallLimit{180000};  // page in the default browser never calling: the wizard ends
};

// The demonstration's pace.
struct DemoTiming {
  using ms = std::chrono::milliseconds;
  ms printerDelay{4000};  // the printer showing up after the first question, and after the install
  ms pairDelay{1400};
  ms previewDelay{900};
  ms installStart{600};
  ms installStep{1100};   // between a step's start and its end
};

struct WindowTiming {
  using ms = std::chrono::milliseconds;
  int findTries = 60;          // looking for the new window
  ms findEvery{250};
  ms watchEvery{500};          // whether the found window still exists
  ms exitWait{3000};           // the browser ending after a close request
  int removeAttempts = 10;     // the throw-away profile folder
  ms removePause{300};
};

struct Config {
  std::string version;
  bool preview = false;  // demonstration: nothing is installed
  std::function<common::Status(const installer::Options&)> install;
  // Starts the elevated copy with these arguments, its elevation prompt owned by the window given
  // (0: none); its process id.
  std::function<common::Result<int>(const std::vector<std::string>&, int64_t owner)> elevate;
  bool noWindow = false;  // serve only: no window, no watchdog
  std::string agentURL;   // empty: http://127.0.0.1:8080
  Timing timing;
  WindowTiming window;
  DemoTiming demo;
  // Closes the kiosk windows and opens the kiosk screen (null: the machine's own).
  std::function<void()> restartScreen;
  platform::System* sys = nullptr;  // null: the machine's own
  std::function<Clock::time_point()> now;  // null: the steady clock
};

}  // namespace setupui
