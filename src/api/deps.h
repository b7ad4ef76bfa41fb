#pragma once
// The narrow views of the subsystems the local API calls that are not yet their own types: each
// is the handful of operations the endpoints need. The agent start-up hands in adapters over the
// real print queue, USB monitor and updater; tests pass small fakes. (The store, the printer
// manager and the synchroniser are used as they are.)
//
// Thread-safety: every implementation must be safe for concurrent calls from request tasks.
// Lifetime: owned by the start-up; each must outlive the `Server` that holds it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "db/records.h"

namespace api {

// The print queue.
class PrintQueue {
 public:
  virtual ~PrintQueue() = default;
  // The printer a job for `requested` goes to ("" means the default printer).
  virtual std::string Effective(std::string_view requested) = 0;
  // Wakes the printer's worker without blocking.
  virtual void Notify(std::string_view printer) = 0;
  // Stores the job for its effective printer and wakes that printer's worker.
  virtual common::Result<db::PrintJob> Enqueue(db::NewJob job) = 0;
};

// The USB monitor: the language of the USB printer that matches a printer target.
class USBMonitor {
 public:
  virtual ~USBMonitor() = default;
  // "ZPL" or "EPL" for the connected USB printer matching `target`; none when there is none.
  virtual std::optional<std::string> LanguageFor(std::string_view target) = 0;
};

// The self-updater (its endpoints come later).
class UpdateManager {
 public:
  virtual ~UpdateManager() = default;
};

}  // namespace api
