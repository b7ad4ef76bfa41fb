#pragma once
// The self-updater: asks the cloud which agent version is current, downloads a newer build next to
// the installed program, checks it (size, executable header, SHA-256, the version it answers),
// swaps the program files and has the service manager restart the service.
//
// Only a build named by a cloud vouched for as a program source (cloud_trust.h) and carrying a
// SHA-256 is applied, and only over the installed program. Every task it starts is joined by its destructor.
//
// Thread-safety: every method may be called from any thread; Apply is single-flight.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "api/deps.h"
#include "common/error.h"
#include "common/run_context.h"
#include "common/timefmt.h"
#include "platform/services.h"
#include "platform/system.h"

namespace updater {

struct Timing {
  std::chrono::milliseconds firstCheck{30000};   // after start
  std::chrono::milliseconds interval{3600000};   // between later checks
  std::chrono::milliseconds exchange{30000};     // one whole request, the download included
  std::chrono::milliseconds screenRestart{1000}; // after a swap
  std::chrono::milliseconds serviceRestart{2000};
  // How long a way of restarting has, its pause included, before the next way is asked: PowerShell
  // on a slow machine takes seconds to start, and the stop up to the service's 20 s wait.
  std::chrono::milliseconds restartCheck{20000};
  std::chrono::milliseconds exitDelay{500};      // when no way of restarting is left
  std::chrono::milliseconds versionProbe{5000};  // the downloaded program answering -version
  int64_t minBytes = 2097152;
  int64_t maxBytes = 256LL << 20;
};

// The cloud's description of the newest build.
struct UpdateInfo {
  std::string version, minVersion, downloadURL, releaseNotes, sha256;
  bool updateAvailable = false;
  std::string cloudURL;  // where it was checked (not part of the cloud's answer)
};

struct UpdateStatus {
  std::string currentVersion, latestVersion, lastError;
  bool updateAvailable = false, checking = false, applying = false;
  std::optional<common::Time> lastChecked;
};
// The status JSON: current_version, latest_version, update_available, last_checked (local time,
// omitted before the first check), checking, applying, last_error (omitted when empty).
nlohmann::ordered_json ToJSON(const UpdateStatus& s);
nlohmann::ordered_json ToJSON(const UpdateInfo& i);

// What the updater does outside itself; tests replace parts.
struct Hooks {
  std::function<bool(std::string_view url)> trusted;         // default: cloud::MayOfferUpdate
  std::function<bool()> runningInstalled;                    // default: this process is the installed program
  std::function<bool()> isKiosk;                             // default: the kiosk screen starts at log-on
  std::function<void()> restartScreen;                       // default: RestartTotemScreenForUser
  // Asks the service manager for the restart in serviceRestart, through one way (default:
  // platform::ScmRestartLater).
  std::function<common::Status(platform::RestartWay)> requestServiceRestart;
  std::function<void(int)> exitProcess;                      // default: flush the log, std::_Exit
  // Moves a file onto a path, replacing what is there (default: platform::RenameReplacing).
  std::function<std::error_code(const std::string& from, const std::string& to)> rename;
  // Starts the watch over the new program's first start from the previous program's image
  // (default: that image, detached, with the guard's environment; see guard.h).
  std::function<common::Status(const std::string& image, const std::string& version)> startGuard;
  std::string healthURL = "http://127.0.0.1:8080";           // where the watch asks for the new version
};

class Manager final : public api::UpdateManager {
 public:
  Manager(platform::System& sys, std::string version, std::function<std::string()> cloudURL, Timing t = {},
          Hooks hooks = {});
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  UpdateStatus Snapshot();
  // The info (none when the check failed) and whether it is newer than this agent.
  common::Result<std::pair<UpdateInfo, bool>> CheckInfo(std::stop_token stop);
  common::Status ApplyInfo(std::stop_token stop, const UpdateInfo& info);
  // Waits firstCheck, checks (and applies on the installed program), then every interval. A stop of
  // `stop` also ends the restart tasks of a swap (the service's stop is the restart they wait for).
  void RunLoop(std::stop_token stop);

  // api::UpdateManager
  nlohmann::ordered_json Status() override;
  common::Result<api::UpdateOffer> Check(std::stop_token stop) override;
  common::Status Apply(std::stop_token stop, const api::UpdateOffer& offer) override;

 private:
  void TryCheckAndApply(std::stop_token stop);
  common::Status ApplyLocked(std::stop_token stop, const UpdateInfo& info, bool& swapped);
  common::Status Swap(const std::string& tmp, const std::string& exe, const std::string& version);
  void SetError(const common::Error& e);

  platform::System& sys_;
  std::function<std::string()> cloudURL_;
  Timing t_;
  Hooks hooks_;
  std::mutex mu_;
  UpdateStatus status_;                         // guarded by mu_
  std::map<std::string, std::string> checkedAt_;   // info JSON -> cloud URL; guarded by mu_
  common::TaskGroup tasks_;                        // restart tasks after a swap; stopped with RunLoop's token
};

}  // namespace updater
