#pragma once
// Print orders from the cloud: a badge, a reprint, a test label or a raw payload that the event's
// panel asks this kiosk to print.
//
// `Run` long-polls the cloud for orders (GET /api/v1/agent/jobs/next) while the kiosk is paired,
// has the printing side turn each into a printer payload (`PrintBridge::Prepare`), records it once
// with a print job of its own (an order id is accepted once, across restarts), and wakes that
// printer. A second task reports each order's progress while its job waits or prints, and its
// outcome once the job ends, until the cloud has it (or answers 404 or 409). Failed polls back
// off (2, 4, ... 32 units, 10 s after a refused credential); a report pass stops at the first
// refused credential or transport failure, so an outage costs one request per pass.
//
// Owner: the agent start-up, one per agent, running `Run` under the root context whether paired or
// not. Thread-safety: `Kick` may be called from any thread; `Run` once at a time; `ReportOnce` is
// the report task's step (tests call it directly). Lifetime: the synchroniser (its credentials and
// client), the store and the bridge must outlive `Run`, which joins its report task before it
// returns.

#include <chrono>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "cloud/print_bridge.h"
#include "cloud/print_orders.h"
#include "cloud/syncer.h"
#include "common/wake.h"
#include "db/store.h"

namespace cloud {

class PrintPuller {
 public:
  // Timing from the synchroniser's options.
  PrintPuller(Syncer& syncer, db::LocalStore& store, PrintBridge& bridge);
  PrintPuller(const PrintPuller&) = delete;
  PrintPuller& operator=(const PrintPuller&) = delete;

  // The polling task (with the report task beside it); returns once `stop` is requested.
  void Run(std::stop_token stop);
  // Asks for a report pass now; never blocks (several kicks make one pass).
  void Kick() { kick_.Notify(); }
  // One report pass on the caller's thread.
  void ReportOnce(std::stop_token stop);

 private:
  common::Result<std::vector<PulledJob>> Fetch(std::stop_token stop, const Credentials& c);
  void Accept(std::stop_token stop, const PulledJob& order);
  void ReportLoop(std::stop_token stop);
  // The pause after the `failures`-th failed poll in a row.
  std::chrono::milliseconds PollPause(int failures, const common::Error& err);
  // A progress or result call; the error when it failed.
  common::Status Post(std::stop_token stop, const Credentials& c, const std::string& order_id,
                      std::string_view what, const nlohmann::json& body);

  Syncer& s_;
  db::LocalStore& store_;
  PrintBridge& bridge_;
  const Timing timing_;
  common::Wake kick_;
  std::mt19937_64 rng_{std::random_device{}()};  // polling task only
};

}  // namespace cloud
