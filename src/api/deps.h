#pragma once
// The narrow views of the subsystems the local API calls that are not yet their own types: each
// is the handful of operations the endpoints need. The agent start-up hands in adapters over the
// real USB monitor and updater once they exist; tests pass small fakes. (The store, the print
// queue, the printer manager and the synchroniser are used as they are.)
//
// Thread-safety: every implementation must be safe for concurrent calls from request tasks.
// Lifetime: owned by the start-up; each must outlive the `Server` that holds it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace api {

// A connected USB printer as the API reports it.
struct USBPrinterView {
  std::string model;
  std::string language;  // "ZPL" or "EPL"
};

// The USB monitor: the connected USB printer that matches a printer target.
class USBMonitor {
 public:
  virtual ~USBMonitor() = default;
  // The USB printer matching `target` in the monitor's current snapshot; none when there is none.
  virtual std::optional<USBPrinterView> ActiveFor(std::string_view target) = 0;
};

// The self-updater (its endpoints come later).
class UpdateManager {
 public:
  virtual ~UpdateManager() = default;
};

}  // namespace api
