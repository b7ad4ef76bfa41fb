#pragma once
// The narrow views of the subsystems the local API calls that are not yet their own types: each
// is the handful of operations the endpoints need. The agent start-up hands in adapters over the
// real USB monitor and updater once they exist; tests pass small fakes. (The store, the print
// queue, the printer manager and the synchroniser are used as they are.)
//
// Thread-safety: every implementation must be safe for concurrent calls from request tasks.
// Lifetime: owned by the start-up; each must outlive the `Server` that holds it.

#include <functional>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "printer/usb/usb_monitor.h"

namespace api {

// A connected USB printer as the API reports it.
struct USBPrinterView {
  std::string model;     // the name shown to people
  std::string language;  // "ZPL" or "EPL"
  printer::USBPrinterInfo info;
};

// The USB monitor: the connected USB printers, their events, and the one a printer target means.
class USBMonitor {
 public:
  virtual ~USBMonitor() = default;
  // The USB printer matching `target` in the monitor's current snapshot; none when there is none.
  virtual std::optional<USBPrinterView> ActiveFor(std::string_view target) = 0;
  // The rest has bodies so a view that only matches targets (a test's) need not write them: no
  // devices, no events, nothing to refresh.
  virtual printer::USBSnapshot Snapshot() { return {}; }
  // The events after `since`, waiting up to `timeout` for one; `stop` ends the wait.
  virtual std::pair<std::vector<printer::USBEvent>, printer::USBSnapshot> Wait(std::stop_token stop, int64_t since,
                                                                               std::chrono::milliseconds timeout) {
    (void)stop, (void)since, (void)timeout;
    return {};
  }
  // Asks every device again what it is.
  virtual void Refresh() {}
  // `fn` runs after every later event, on the monitor's task; it must return at once.
  virtual void OnEvent(std::function<void()> fn) { (void)fn; }
};

// What an update check found.
struct UpdateOffer {
  bool newer = false;            // the cloud names a version newer than this agent's
  nlohmann::ordered_json info;   // the cloud's description of that build as the updater writes it;
                                 // null when the cloud gave none
  std::string refused;           // why this agent will not apply that build ("" when it may)
};

// The self-updater, as the update endpoints and the status answer use it.
class UpdateManager {
 public:
  virtual ~UpdateManager() = default;
  // The updater's state record in its JSON form (shown unchanged).
  virtual nlohmann::ordered_json Status() = 0;
  // Asks the cloud for the newest build; ends early when `stop` is stopped.
  virtual common::Result<UpdateOffer> Check(std::stop_token stop) = 0;
  // Downloads, verifies and installs the build of `offer`, then restarts the agent. A failure is
  // recorded in the updater's own state (its `Status`), as well as returned.
  virtual common::Status Apply(std::stop_token stop, const UpdateOffer& offer) = 0;
};

}  // namespace api
