#pragma once
// The persistent print queue. Jobs live in the store (never only in memory); the queue decides
// when each is tried, through which sender, and what becomes of it.
//
// A fixed set of lanes (threads, `Timing::lanes`) serves every target text: a target is looked at
// by one lane at a time, which delivers its due jobs one at a time, oldest first: readiness check,
// claim, send, outcome. The first lane serves only the default printer; the others take whichever
// target is due first (the default before any other). However many names callers send, the
// thread count stays the same, and a target with nothing queued is forgotten. A printer that is
// not ready holds its jobs without spending attempts (the reason is written on them) and is looked
// at again after `not_ready_poll` (a delivery it was not seen taking holds every job of the target
// that long, and goes again first); a failed delivery spends one attempt and retries after 1, 2, 4,
// 8, 15, 15, 15 s (defaults), the eighth failure marks the job FAILED. A printer other than the
// default that stays not ready is looked at less and less often (`not_ready_poll` doubled per
// look, up to `backoff_max`), so printers nobody waits at cost little however many there are; a
// new job for it has it looked at at once. A dispatcher thread brings
// every target with queued jobs into the schedule every `dispatch_every` and asks a prober thread
// to check the default printer every `probe_every`. `Notify` has a target looked at at once.
//
// Jobs queued without a printer name follow the default printer while they wait: `FollowDefault`
// (at `Start` and whenever the default changes) moves them to it, due at once.
//
// Per target, one lock serialises the lane's check-claim-send step and every `Probe` of that
// target: a probe waits while that printer is printing. Targets are exact text ("Zebra" and
// "zebra" are two targets).
//
// Owner: the agent builds one (`NewQueue`) after the store, the sender and the manager, which must
// outlive it. Lifecycle: built (nothing runs; `Enqueue` stores, `Probe` checks under the target's lock) ->
// `Start` (recovers jobs a crash left PRINTING, moves the default's jobs to it, then runs) ->
// `Stop` (every thread ends and is joined, promptly even while a send is stuck; a delivery cut
// short leaves its job PRINTING for the next start's recovery). A stopped queue is not started again.
// Thread-safety: every public method may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

  // Stores the job for `Effective(nj.Printer)` (a job without a printer name follows the default)
  // and has that target looked at. The store's error is returned as it is; so is the failure of
  // `admit` (when set), asked right before the job is written, which queues nothing.
  common::Result<db::PrintJob> Enqueue(db::NewJob nj, const std::function<common::Status()>& admit = {});
  // Has the target looked at at once (once the queue runs); never blocks.
  void Notify(std::string_view printer);
  // The waiting jobs queued for the default printer move to the manager's current default, due at
  // once, and it is looked at. Call after the manager's default changed.
  void FollowDefault();
  // The manager's `Effective`: the trimmed request, or the default printer when blank.
  std::string Effective(std::string_view requested) const;
  // Checks the target's readiness now (after any delivery in progress on it), records and returns
  // the state. `stop` ends the check early.
  PrinterState Probe(std::stop_token stop, std::string_view printer);
  // Has the default printer looked at and asks the queue's prober to check that printer soon;
  // never blocks (a wake already pending is enough).
  void WakeDefault();
  // Every recorded state, in no fixed order.
  std::vector<PrinterState> PrinterStates() const;
  // The recorded state of that exact target, if any.
  std::optional<PrinterState> StateOf(std::string_view printer) const;

  // The queue over the agent's store keeps its adapter.
  Queue(std::unique_ptr<JobStore> store, Sender& sender, Manager& mgr, const Timing& timing);

 private:
  using Clock = std::chrono::steady_clock;
  // One target's place in the schedule. Kept while it has queued jobs, runs or is probed.
  struct Target {
    std::mutex mu;  // serialises the lane's step and every probe of the target
    int not_ready_looks = 0;  // guarded by mu: looks in a row that found it not ready
    std::string shown_reason;  // guarded by mu: the waiting reason last written on its jobs
    Clock::time_point held_until{};  // guarded by mu: a delivery the printer did not take waits until then
    // The rest is guarded by the queue's mu_.
    bool running = false;                 // a lane is on it
    bool woken = false;                   // a wake came while it ran: look again at once
    bool new_jobs = false;                // woken since its last look: jobs may lack the reason
    std::optional<Clock::time_point> due;  // waiting in `schedule_` for this time
    int probes = 0;                       // probes holding or waiting for `mu`
  };

  using Targets = std::map<std::string, std::unique_ptr<Target>, std::less<>>;
  // The target's entry, made (unscheduled) when missing; mu_ held.
  Targets::iterator EntryLocked(std::string_view printer);
  // Puts a waiting target in the schedule at `at`, or sooner if it already waits; mu_ held.
  void ScheduleLocked(const std::string& name, Target& t, Clock::time_point at);
  // Forgets a target nothing needs any more; mu_ held.
  void ForgetIfIdleLocked(std::string_view printer);
  // Brings a target with queued jobs into the schedule if it is not there yet.
  void Track(std::string_view printer);
  // The target a lane takes now, or none and when to look again (none: wait for a change); mu_ held.
  std::pair<const std::string*, std::optional<Clock::time_point>> PickLocked(bool defaultOnly, Clock::time_point now);
  void Dispatch(std::stop_token stop);
  void ProbeLoop(std::stop_token stop);
  void RunLane(std::stop_token stop, bool defaultOnly);
  // One look at a target: when to look again, or none when it has nothing queued.
  std::optional<std::chrono::milliseconds> Step(std::stop_token stop, const std::string& printer, Target& t);
  std::optional<std::chrono::milliseconds> ProcessOne(std::stop_token stop, const std::string& printer, Target& t);
  // A job for the default left at another address (the default changed during its delivery).
  void FollowIfStale(const db::PrintJob& job, std::string_view printer);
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
  std::vector<std::thread> lanes_;

  mutable std::mutex mu_;  // never held while calling the store or the sender
  std::condition_variable_any lanes_cv_;  // a change of the schedule (with mu_)
  bool started_ = false;   // guarded by mu_
  uint64_t changes_ = 0;   // guarded by mu_: counts changes of the schedule, for waiting lanes
  Targets targets_;        // guarded by mu_
  std::set<std::pair<Clock::time_point, const std::string*>> schedule_;  // guarded by mu_: keys of targets_
  std::map<std::string, PrinterState, std::less<>> states_;              // guarded by mu_
};

// The queue the agent uses, over its store. Timing fields at zero take their defaults.
std::unique_ptr<Queue> NewQueue(db::LocalStore& store, Sender& sender, Manager& mgr, const Timing& timing = {});
// The same over any job store (tests wrap the real one). `store` must outlive the queue.
std::unique_ptr<Queue> NewQueue(JobStore& store, Sender& sender, Manager& mgr, const Timing& timing = {});

}  // namespace printer
