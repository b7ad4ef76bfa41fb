#pragma once
// What an installation is asked to do, what it reports, and how long it waits.

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace installer {

// One progress report. Step: "prepare", "files", "data", "service", "shortcuts", "start";
// status: "run", "ok", "warn", "fail".
struct Event {
  std::string step;
  std::string status;
  std::string detail;
};

struct Result {
  bool healthy = false;   // the agent answered its health check in time
  bool migrated = false;  // pairing data of an older per-user install was carried over
  std::string version;    // what the installed program printed for -version, trimmed
};

// {"step", "status", "detail"} ("detail" omitted when empty).
nlohmann::json ToJSON(const Event& e);
// {"healthy", "migrated", "version"}, always all three.
nlohmann::json ToJSON(const Result& r);

struct Timing {
  using ms = std::chrono::milliseconds;
  ms afterStopAgent{600};      // after ending the agent processes
  int removeAttempts = 20;     // removing the previous program folder
  ms removeRetryPause{500};
  ms stopWait{15000};          // a previous service reaching Stopped (twice, when it must be killed)
  ms statePoll{250};
  int createAttempts = 20;     // creating the service while the old one goes away
  ms createRetryPause{500};
  ms runningWait{20000};       // the new service reaching Running
  ms healthWait{20000};        // the agent answering /health
  ms healthTry{1500};
  ms healthPause{500};
  int copyAttempts = 20;       // copying the program
  ms copyRetryPause{300};
  ms versionLimit{5000};       // the program answering -version
  ms lockWait{60000};          // another install or uninstall letting go of the install lock
};

struct Options {
  bool interactive = false;  // message boxes; only without `report`
  bool totemUI = false;      // a self-service kiosk: the kiosk screen opens at every start
  std::function<void(const Event&)> report;     // progress sink; when set no box is shown
  std::function<void(const Result&)> onResult;  // called once near the end of a successful install
  // Checks the program file as installed (in the protected program folder), before the service
  // is created; its error refuses the install. The installer program checks the carried build's
  // hash here, since the file it copied from lay in a folder other programs can write.
  std::function<common::Status(const std::string& installed)> verifyProgram;
  Timing timing;
};

// Sentinels (compared by identity).
const common::Error& ErrNeedsAdmin();  // "é preciso permissão de administrador"
const common::Error& ErrCanceled();    // "instalação cancelada pelo usuário"

}  // namespace installer
