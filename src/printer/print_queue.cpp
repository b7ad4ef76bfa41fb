/*
 * Runs the print queue: a dispatcher thread, a prober thread and a set of lanes share one
 * mutex-guarded table of targets (printers) and a schedule ordered by due time. Notify, Track and
 * the dispatcher put targets on the schedule; a lane takes the earliest due target, marks it
 * running so no other lane takes it, and runs one Step that checks the printer, claims a job from
 * the JobStore and sends it through the Sender. Step's answer sets the target's next turn.
 */
#include "printer/print_queue.h"

#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "common/timefmt.h"

namespace printer {

using std::chrono::milliseconds;

// Doubles backoff_base once per attempt after the first, stopping at backoff_max: base 1 s and max
// 30 s give 1 s for one attempt, 4 s for three and 30 s from six on.
std::chrono::milliseconds BackoffDelay(int attempts, const Timing& timing) {
  milliseconds d = timing.backoff_base;
  for (int i = 1; i < attempts && d < timing.backoff_max; i++) d *= 2;
  return std::min(d, timing.backoff_max);
}

Queue::Queue(JobStore& store, Sender& sender, Manager& mgr, const Timing& timing)
    : store_(store), sender_(sender), mgr_(mgr), timing_(timing.Normalized()) {}

Queue::Queue(std::unique_ptr<JobStore> store, Sender& sender, Manager& mgr, const Timing& timing)
    : owned_store_(std::move(store)), store_(*owned_store_), sender_(sender), mgr_(mgr), timing_(timing.Normalized()) {}

Queue::~Queue() { Stop(); }

void Queue::Start(std::stop_token parent) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_ || stop_.stop_requested()) return;
  }
  // Before any lane runs: a job claimed by this run must never be mistaken for an interrupted one.
  if (auto n = store_.RecoverInterruptedJobs(); !n) {
    common::Logf("[PrintQueue] Falha ao recuperar jobs interrompidos: {}", n.error().Text());
  } else if (*n > 0) {
    common::Logf("[PrintQueue] {} job(s) interrompido(s) recolocados na fila.", *n);
  }
  // The default may have been corrected since those jobs were queued (a new -printer, .env or saved one).
  FollowDefault();
  // Checked again because two Start calls can both pass the first check while the lock is released
  // for the store work.
  std::lock_guard<std::mutex> lock(mu_);
  if (started_) return;
  started_ = true;
  // Stopping the parent token stops this queue too.
  link_.emplace(parent, [this] { stop_.request_stop(); });
  dispatcher_ = std::thread([this] { Dispatch(stop_.get_token()); });
  prober_ = std::thread([this] { ProbeLoop(stop_.get_token()); });
  // Lane 0 only ever picks the default printer, so other printers' steps never keep it waiting.
  for (int i = 0; i < timing_.lanes; i++)
    lanes_.emplace_back([this, i] { RunLane(stop_.get_token(), i == 0); });
}

void Queue::Stop() {
  stop_.request_stop();
  if (dispatcher_.joinable()) dispatcher_.join();
  if (prober_.joinable()) prober_.join();
  for (auto& lane : lanes_)
    if (lane.joinable()) lane.join();
}

// Caller holds mu_. Creates an empty Target on first use; the key string keeps its address while
// the entry lives, and schedule_ and the lanes hold pointers to it.
Queue::Targets::iterator Queue::EntryLocked(std::string_view printer) {
  auto it = targets_.find(printer);
  if (it == targets_.end()) it = targets_.emplace(std::string(printer), std::make_unique<Target>()).first;
  return it;
}

// Caller holds mu_. A running target is not scheduled: a time now or past sets woken so its lane
// reruns it at once, and a later time is dropped since the running step sets its own. A target
// already due no later than `at` keeps its turn.
void Queue::ScheduleLocked(const std::string& name, Target& t, Clock::time_point at) {
  if (t.running) {
    if (at <= Clock::now()) t.woken = true;
    return;
  }
  if (t.due) {
    if (*t.due <= at) return;
    schedule_.erase({*t.due, &name});
  }
  t.due = at;
  schedule_.insert({at, &name});
  changes_++;
  lanes_cv_.notify_all();
}

void Queue::ForgetIfIdleLocked(std::string_view printer) {
  auto it = targets_.find(printer);
  if (it == targets_.end()) return;
  const Target& t = *it->second;
  // Kept while running, scheduled or probed, so references held by a lane or by Probe stay valid.
  if (!t.running && !t.due && t.probes == 0) targets_.erase(it);
}

void Queue::Notify(std::string_view printer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!started_ || stop_.stop_requested()) return;
  auto it = EntryLocked(printer);
  // new_jobs makes the next not-ready look rewrite the waiting reason so the new jobs show it too.
  it->second->new_jobs = true;
  ScheduleLocked(it->first, *it->second, Clock::now());
}

void Queue::Track(std::string_view printer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!started_ || stop_.stop_requested()) return;
  auto it = targets_.find(printer);
  // Unlike Notify, leaves a pending turn alone: a target waiting out a back-off is not pulled
  // forward by the dispatcher's sweep.
  if (it != targets_.end() && (it->second->running || it->second->due)) return;
  it = EntryLocked(printer);
  ScheduleLocked(it->first, *it->second, Clock::now());
}

common::Result<db::PrintJob> Queue::Enqueue(db::NewJob nj, const std::function<common::Status()>& admit) {
  if (common::TrimSpace(nj.Printer).empty()) nj.ForDefault = true;
  nj.Printer = Effective(nj.Printer);
  auto job = store_.EnqueueJob(std::move(nj), admit);
  if (!job) return job;
  Notify(job->Printer);
  return job;
}

void Queue::FollowDefault() {
  const std::string target = mgr_.DefaultPrinter();
  if (auto moved = store_.FollowDefault(target); !moved) {
    common::Logf("[PrintQueue] erro ao levar os jobs à impressora padrão {}: {}", common::Quote(target),
                 moved.error().Text());
  } else if (*moved > 0) {
    common::Logf("[PrintQueue] {} job(s) da impressora padrão seguem para {}.", *moved, common::Quote(target));
  }
  Notify(target);
}

std::string Queue::Effective(std::string_view requested) const { return mgr_.Effective(requested); }

PrinterState Queue::Probe(std::stop_token stop, std::string_view printer) {
  // The target's lock without scheduling it: probing a printer that has no jobs delivers nothing.
  Target* t = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    t = EntryLocked(printer)->second.get();
    // probes keeps the Target from being forgotten while its lock is taken outside mu_.
    t->probes++;
  }
  PrinterState ps;
  {
    // t->mu is the lock ProcessOne holds, so a probe never talks to the printer while a job is
    // being checked or sent.
    std::lock_guard<std::mutex> lock(t->mu);
    ps = RecordCheck(printer, sender_.Check(stop, printer));
  }
  std::lock_guard<std::mutex> lock(mu_);
  t->probes--;
  ForgetIfIdleLocked(printer);
  return ps;
}

void Queue::WakeDefault() {
  Notify(mgr_.DefaultPrinter());
  probe_wake_.Notify();
}

std::vector<PrinterState> Queue::PrinterStates() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<PrinterState> out;
  out.reserve(states_.size());
  for (const auto& [name, st] : states_) out.push_back(st);
  return out;
}

std::optional<PrinterState> Queue::StateOf(std::string_view printer) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = states_.find(printer);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void Queue::Dispatch(std::stop_token stop) {
  std::optional<Clock::time_point> last_probe;
  while (!stop.stop_requested()) {
    if (auto printers = store_.QueuedPrinters()) {
      for (const auto& p : *printers) Track(p);
    }
    auto now = Clock::now();
    if (!last_probe || now - *last_probe >= timing_.probe_every) {
      last_probe = now;
      Notify(mgr_.DefaultPrinter());
      probe_wake_.Notify();
    }
    if (!common::SleepFor(stop, timing_.dispatch_every)) return;
  }
}

// The dispatcher's probes run here, one at a time, so a slow printer never piles up probe threads.
void Queue::ProbeLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // A false answer from WaitFor loops back without probing; the loop condition ends it on stop.
    if (!probe_wake_.WaitFor(stop, std::chrono::hours(1))) continue;
    if (stop.stop_requested()) return;
    Probe(stop, mgr_.DefaultPrinter());
  }
}

// Caller holds mu_. The default printer wins when due; otherwise the earliest schedule entry,
// unless defaultOnly. When nothing is due, the second value is the time to wake, or none when
// nothing is scheduled.
std::pair<const std::string*, std::optional<Queue::Clock::time_point>> Queue::PickLocked(bool defaultOnly,
                                                                                       Clock::time_point now) {
  std::optional<Clock::time_point> next;
  auto def = targets_.find(mgr_.DefaultPrinter());
  if (def != targets_.end() && def->second->due) {
    if (*def->second->due <= now) return {&def->first, std::nullopt};
    next = def->second->due;
  }
  if (defaultOnly || schedule_.empty()) return {nullptr, next};
  auto first = schedule_.begin();
  if (first->first <= now) return {first->second, std::nullopt};
  return {nullptr, first->first};
}

void Queue::RunLane(std::stop_token stop, bool defaultOnly) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop.stop_requested()) {
    auto [name, next] = PickLocked(defaultOnly, Clock::now());
    if (name == nullptr) {
      // Waits until the next due time or until changes_ moves, whichever comes first; the stop
      // token also ends the wait.
      const uint64_t seen = changes_;
      auto changed = [&] { return changes_ != seen; };
      if (next) {
        lanes_cv_.wait_until(lock, stop, *next, changed);
      } else {
        lanes_cv_.wait(lock, stop, changed);
      }
      continue;
    }
    // Leaving the schedule and setting running keeps other lanes off this target until its step
    // ends.
    Target& t = *targets_.find(*name)->second;
    schedule_.erase({*t.due, name});
    t.due.reset();
    t.running = true;
    // The step runs without mu_ so other lanes and callers are not blocked by printer or store
    // calls.
    lock.unlock();
    std::optional<milliseconds> again = Step(stop, *name, t);
    lock.lock();
    t.running = false;
    // A wake-up during the step means new work may have come: run again at once.
    if (t.woken) {
      t.woken = false;
      again = milliseconds::zero();
    }
    if (again) {
      ScheduleLocked(*name, t, Clock::now() + *again);
    } else {
      ForgetIfIdleLocked(*name);
    }
    changes_++;
    lanes_cv_.notify_all();
  }
}

// Returns the wait before the target's next turn, or none to drop it. With no due job, a next one
// due in 1500 ms and a due_slack of 100 ms give 1600 ms; a past due time counts as zero.
std::optional<milliseconds> Queue::Step(std::stop_token stop, const std::string& printer, Target& t) {
  auto due = store_.HasDueJob(printer, common::Now());
  if (!due) {
    common::Logf("[PrintQueue] erro ao consultar fila de {}: {}", common::Quote(printer), due.error().Text());
    return timing_.store_pause;
  }
  if (*due) return ProcessOne(stop, printer, t);
  auto next = store_.NextDueAt(printer);
  if (!next) return timing_.idle_poll;
  if (!*next) return std::nullopt;  // nothing queued: a new job or the dispatcher brings it back
  auto until = std::chrono::duration_cast<milliseconds>(**next - common::Now());
  return std::max(until, milliseconds::zero()) + timing_.due_slack;
}

std::optional<milliseconds> Queue::ProcessOne(std::stop_token stop, const std::string& printer, Target& t) {
  std::unique_lock<std::mutex> lock(t.mu);
  // While a released job holds the target, wait out the rest, rounded up to whole milliseconds,
  // plus due_slack.
  if (auto wait = t.held_until - Clock::now(); wait > Clock::duration::zero()) {
    return std::chrono::ceil<milliseconds>(wait) + timing_.due_slack;
  }
  CheckResult check = sender_.Check(stop, printer);
  if (stop.stop_requested()) return milliseconds::zero();  // a check cut short by the stop says nothing
  PrinterState ps = RecordCheck(printer, check);
  bool new_jobs;
  {
    std::lock_guard<std::mutex> queue_lock(mu_);
    new_jobs = std::exchange(t.new_jobs, false);
  }
  if (check.error && AsNotReady(*check.error) != nullptr) {
    // Written once per reason, and again for jobs that came since: not on every look.
    if (new_jobs || t.shown_reason != ps.problem) {
      (void)store_.SetQueuedError(printer, ps.problem);
      t.shown_reason = ps.problem;
    }
    // The default printer keeps the steady poll; others double it per consecutive not-ready look,
    // clamped to backoff_max: poll 2 s and max 30 s give 2, 4, 8, 16, then 30 s.
    if (printer == mgr_.DefaultPrinter()) return timing_.not_ready_poll;
    milliseconds wait = timing_.not_ready_poll;
    for (int i = t.not_ready_looks++; i > 0 && wait < timing_.backoff_max; i--) wait *= 2;
    return std::max(std::min(wait, timing_.backoff_max), timing_.not_ready_poll);
  }
  // A ready look, or a failed check that is not a not-ready, resets the back-off and the shown
  // reason.
  t.not_ready_looks = 0;
  t.shown_reason.clear();
  // Any other check error does not block: the job is still sent.
  if (check.error) {
    common::Logf("[PrintQueue] checagem de {} falhou (seguindo para o envio): {}", common::Quote(printer),
                 check.error->Text());
  }

  auto claimed = store_.ClaimNextJob(printer, common::Now());
  if (!claimed) {
    common::Logf("[PrintQueue] erro ao reivindicar job: {}", claimed.error().Text());
    return timing_.store_pause;
  }
  // Nothing claimed: zero lets Step look again at once and find the next due time.
  if (!*claimed) return milliseconds::zero();
  const db::PrintJob& job = **claimed;

  auto sent = sender_.Send(stop, printer, job.ZPL);
  if (!sent && stop.stop_requested()) return milliseconds::zero();  // left PRINTING: the next start recovers it
  if (!sent) {
    // A not-ready send releases the job without spending an attempt, due again after
    // not_ready_poll.
    if (const NotReady* nr = AsNotReady(sent.error())) {
      SetState(PrinterState{printer, false, nr->reason, common::Now(), std::nullopt});
      (void)store_.ReleaseJob(job.ID, nr->reason, common::Now() + timing_.not_ready_poll);
      // The printer was not seen taking this job: it goes again first, once due, and no other
      // job of the target is sent meanwhile (a wake-up does not cut the pause short).
      if (nr->untaken) t.held_until = Clock::now() + timing_.not_ready_poll;
    } else {
      OnFailed(job, sent.error());
    }
    lock.unlock();
    FollowIfStale(job, printer);
    return milliseconds::zero();
  }
  // Zero brings the target straight back so its next due job is sent.
  OnDelivered(printer, job, *sent);
  return milliseconds::zero();
}

// The default changed while this job was out: its move missed it, so it follows now.
void Queue::FollowIfStale(const db::PrintJob& job, std::string_view printer) {
  if (job.ForDefault && mgr_.DefaultPrinter() != printer) FollowDefault();
}

void Queue::OnFailed(const db::PrintJob& job, const common::Error& err) {
  // Attempts counts this failure: with max_attempts 5, a job that had failed 4 times reaches 5 and
  // is marked FAILED.
  const int attempts = static_cast<int>(job.Attempts) + 1;
  const bool give_up = attempts >= timing_.max_attempts;
  const auto retry_at = common::Now() + BackoffDelay(attempts, timing_);
  if (auto s = store_.MarkJobAttemptFailed(job.ID, err.Text(), give_up, retry_at); !s) {
    common::Logf("[PrintQueue] erro ao registrar falha do job {}: {}", job.ID, s.error().Text());
  }
  if (give_up) {
    common::Logf("[PrintQueue] ❌ job {} ({}) FALHOU após {} tentativas: {}", job.ID, job.ParticipantName, attempts,
                 err.Text());
  } else {
    common::Logf("[PrintQueue] job {} falhou (tentativa {}/{}): {}", job.ID, attempts, timing_.max_attempts,
                 err.Text());
  }
}

void Queue::OnDelivered(const std::string& printer, const db::PrintJob& job, const std::string& warning) {
  // The job was printed, so a store failure is only logged, not retried.
  if (auto s = store_.MarkJobDone(job.ID, warning); !s) {
    common::Logf("[PrintQueue] job {} impresso mas não registrado: {}", job.ID, s.error().Text());
  }
  if (!warning.empty()) {
    common::Logf("[PrintQueue] ⚠️ job {} ({}) entregue com aviso: {}", job.ID, job.ParticipantName, warning);
  } else {
    common::Logf("[PrintQueue] 🖨️ job {} ({} {}) impresso em {}.", job.ID, job.Kind, job.ParticipantName,
                 common::Quote(printer));
  }
}

PrinterState Queue::RecordCheck(std::string_view printer, const CheckResult& r) {
  PrinterState ps;
  ps.printer = std::string(printer);
  ps.ready = r.Ready();
  ps.checked_at = common::Now();
  // hardware_status stays empty unless the status answer was parsed.
  if (r.status.known) ps.hardware_status = r.status;
  if (r.error) {
    const NotReady* nr = AsNotReady(*r.error);
    // A NotReady gives its reason, any other error its full text.
    ps.problem = nr != nullptr ? nr->reason : r.error->Text();
  }
  SetState(ps);
  return ps;
}

void Queue::SetState(PrinterState ps) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = states_.find(ps.printer);
    // Only a change of readiness or problem is logged; new checked_at or hardware_status values
    // are stored without a log line.
    changed = it == states_.end() || it->second.ready != ps.ready || it->second.problem != ps.problem;
    states_.insert_or_assign(ps.printer, ps);
  }
  if (!changed) return;
  if (ps.ready) {
    common::Logf("[PrintQueue] ✅ Impressora {} pronta.", common::Quote(ps.printer));
  } else {
    common::Logf("[PrintQueue] ⚠️ Impressora {} NÃO está pronta: {}", common::Quote(ps.printer), ps.problem);
  }
}

// The caller keeps ownership of store, which must outlive the queue.
std::unique_ptr<Queue> NewQueue(JobStore& store, Sender& sender, Manager& mgr, const Timing& timing) {
  return std::make_unique<Queue>(store, sender, mgr, timing);
}

std::unique_ptr<Queue> NewQueue(db::LocalStore& store, Sender& sender, Manager& mgr, const Timing& timing) {
  return std::make_unique<Queue>(std::make_unique<StoreJobs>(store), sender, mgr, timing);
}

}  // namespace printer
