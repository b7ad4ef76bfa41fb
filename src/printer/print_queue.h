#pragma once
// The persistent print queue. Jobs live in the store (never only in memory); the queue decides
// when each is tried, through which sender, and what becomes of it.
//
// One worker thread per target text (created on first use, kept until `Stop`) delivers that
// target's due jobs one at a time, oldest first: readiness check, claim, send, outcome. A printer
// that is not ready holds its jobs without spending attempts (the reason is written on them); a
// failed delivery spends one attempt and retries after 1, 2, 4, 8, 15, 15, 15 s (defaults), the
// eighth failure marks the job FAILED. A dispatcher thread wakes the workers of every target with
// queued jobs every `dispatch_every` and asks a prober thread to check the default printer every
// `probe_every`. `Notify` wakes an idle worker at once.
//
// Per target, one lock serialises the worker's check-claim-send step and every `Probe` of that
// target: a probe waits while that printer is printing. Targets are exact text ("Zebra" and
// "zebra" are two workers).
//
// Owner: the agent builds one (`NewQueue`) after the store, the sender and the manager, which must
// outlive it. Lifecycle: built (nothing runs; `Enqueue` stores, `Probe` checks under the target's lock) ->
// `Start` (recovers jobs a crash left PRINTING, then runs) -> `Stop` (every thread ends and is
// joined, promptly even while a send is stuck; a delivery cut short leaves its job PRINTING for the
// next start's recovery). A stopped queue is not started again.
// Thread-safety: every public method may be called from any thread.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/wake.h"
#include "db/records.h"
#include "printer/job_store.h"
#include "printer/printer_manager.h"
#include "printer/sender.h"
#include "printer/status_json.h"
#include "printer/timing.h"

namespace db {
class LocalStore;
}

namespace printer {

// The pause after the `attempts`-th failed delivery: `backoff_base` doubled per earlier failure,
// capped at `backoff_max`.
std::chrono::milliseconds BackoffDelay(int attempts, const Timing& timing);

class Queue {
 public:
  // Prefer `NewQueue`. `store`, `sender` and `mgr` must outlive the queue.
  Queue(JobStore& store, Sender& sender, Manager& mgr, const Timing& timing);
  ~Queue();  // stops and joins
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Returns the jobs a crash or stop left PRINTING to the queue, then starts the dispatcher. A stop
  // of `parent` stops the queue too (its threads are joined by `Stop` or the destructor). Only the
  // first call does anything.
  void Start(std::stop_token parent);
  // Stops every thread of the queue and waits for them.
  void Stop();

  // Stores the job for `Effective(nj.Printer)` and wakes that target's worker. The store's error
  // is returned as it is.
  common::Result<db::PrintJob> Enqueue(db::NewJob nj);
  // Wakes the target's worker (creating it once the queue runs); never blocks.
  void Notify(std::string_view printer);
  // The manager's `Effective`: the trimmed request, or the default printer when blank.
  std::string Effective(std::string_view requested) const;
  // Checks the target's readiness now (after any delivery in progress on it), records and returns
  // the state. `stop` ends the check early.
  PrinterState Probe(std::stop_token stop, std::string_view printer);
  // Wakes the default printer's worker and asks the queue's prober to check that printer soon;
  // never blocks (a wake already pending is enough).
  void WakeDefault();
  // Every recorded state, in no fixed order.
  std::vector<PrinterState> PrinterStates() const;
  // The recorded state of that exact target, if any.
  std::optional<PrinterState> StateOf(std::string_view printer) const;

  // The queue over the agent's store keeps its adapter.
  Queue(std::unique_ptr<JobStore> store, Sender& sender, Manager& mgr, const Timing& timing);

 private:
  struct Worker {
    common::Wake wake;  // a signal cuts the worker's sleep short
    std::mutex mu;      // serialises the worker's step and every probe of the target
    std::thread thread;  // not started for a target that was only probed
  };

  // The target's entry, made without a thread when missing; mu_ held.
  Worker* EntryLocked(std::string_view printer);
  // The target's entry with its worker running; none before `Start` or after the stop.
  Worker* EnsureWorker(std::string_view printer);
  void Dispatch(std::stop_token stop);
  void ProbeLoop(std::stop_token stop);
  void RunWorker(std::stop_token stop, const std::string& printer, Worker& w);
  bool ProcessOne(std::stop_token stop, const std::string& printer, Worker& w);
  bool Sleep(std::stop_token stop, Worker& w, std::chrono::milliseconds d);
  PrinterState RecordCheck(std::string_view printer, const CheckResult& r);
  void SetState(PrinterState ps);
  void OnFailed(const db::PrintJob& job, const common::Error& err);
  void OnDelivered(const std::string& printer, const db::PrintJob& job, const std::string& warning);

  std::unique_ptr<JobStore> owned_store_;
  JobStore& store_;
  Sender& sender_;
  Manager& mgr_;
  const Timing timing_;

  std::stop_source stop_;
  std::optional<std::stop_callback<std::function<void()>>> link_;
  common::Wake probe_wake_;
  std::thread dispatcher_;
  std::thread prober_;

  mutable std::mutex mu_;  // never held while calling the store or the sender
  bool started_ = false;   // guarded by mu_
  std::map<std::string, std::unique_ptr<Worker>, std::less<>> workers_;  // guarded by mu_
  std::map<std::string, PrinterState, std::less<>> states_;              // guarded by mu_
};

// The queue the agent uses, over its store. Timing fields at zero take their defaults.
std::unique_ptr<Queue> NewQueue(db::LocalStore& store, Sender& sender, Manager& mgr, const Timing& timing = {});
// The same over any job store (tests wrap the real one). `store` must outlive the queue.
std::unique_ptr<Queue> NewQueue(JobStore& store, Sender& sender, Manager& mgr, const Timing& timing = {});

}  // namespace printer
