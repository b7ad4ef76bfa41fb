#include "printer/print_queue.h"

#include "common/log.h"
#include "common/text.h"
#include "common/timefmt.h"

namespace printer {

using std::chrono::milliseconds;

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
  // Before any worker exists: a job claimed by this run must never be mistaken for an interrupted one.
  if (auto n = store_.RecoverInterruptedJobs(); !n) {
    common::Logf("[PrintQueue] Falha ao recuperar jobs interrompidos: {}", n.error().Text());
  } else if (*n > 0) {
    common::Logf("[PrintQueue] {} job(s) interrompido(s) recolocados na fila.", *n);
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (started_) return;
  started_ = true;
  link_.emplace(parent, [this] { stop_.request_stop(); });
  dispatcher_ = std::thread([this] { Dispatch(stop_.get_token()); });
  prober_ = std::thread([this] { ProbeLoop(stop_.get_token()); });
}

void Queue::Stop() {
  stop_.request_stop();
  if (dispatcher_.joinable()) dispatcher_.join();
  if (prober_.joinable()) prober_.join();
  std::vector<Worker*> workers;
  {
    // No worker can be added once the stop is requested (EnsureWorker checks it under mu_).
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [name, w] : workers_) workers.push_back(w.get());
  }
  for (Worker* w : workers)
    if (w->thread.joinable()) w->thread.join();
}

Queue::Worker* Queue::EntryLocked(std::string_view printer) {
  auto it = workers_.find(printer);
  if (it == workers_.end()) it = workers_.emplace(std::string(printer), std::make_unique<Worker>()).first;
  return it->second.get();
}

Queue::Worker* Queue::EnsureWorker(std::string_view printer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!started_ || stop_.stop_requested()) return nullptr;
  Worker* w = EntryLocked(printer);
  if (!w->thread.joinable()) {
    const std::string* name = &workers_.find(printer)->first;  // map keys never move
    w->thread = std::thread([this, name, w] { RunWorker(stop_.get_token(), *name, *w); });
  }
  return w;
}

common::Result<db::PrintJob> Queue::Enqueue(db::NewJob nj) {
  nj.Printer = Effective(nj.Printer);
  auto job = store_.EnqueueJob(std::move(nj));
  if (!job) return job;
  Notify(job->Printer);
  return job;
}

void Queue::Notify(std::string_view printer) {
  if (Worker* w = EnsureWorker(printer)) w->wake.Notify();
}

std::string Queue::Effective(std::string_view requested) const { return mgr_.Effective(requested); }

PrinterState Queue::Probe(std::stop_token stop, std::string_view printer) {
  // The target's lock without its worker: probing a printer that has no jobs starts no thread.
  Worker* w = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    w = EntryLocked(printer);
  }
  std::lock_guard<std::mutex> lock(w->mu);
  CheckResult r = sender_.Check(stop, printer);
  return RecordCheck(printer, r);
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
  std::optional<std::chrono::steady_clock::time_point> last_probe;
  while (!stop.stop_requested()) {
    if (auto printers = store_.QueuedPrinters()) {
      for (const auto& p : *printers) Notify(p);
    }
    auto now = std::chrono::steady_clock::now();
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
    if (!probe_wake_.WaitFor(stop, std::chrono::hours(1))) continue;
    if (stop.stop_requested()) return;
    Probe(stop, mgr_.DefaultPrinter());
  }
}

bool Queue::Sleep(std::stop_token stop, Worker& w, milliseconds d) {
  w.wake.WaitFor(stop, d);
  return !stop.stop_requested();
}

void Queue::RunWorker(std::stop_token stop, const std::string& printer, Worker& w) {
  while (!stop.stop_requested()) {
    auto due = store_.HasDueJob(printer, common::Now());
    if (!due) {
      common::Logf("[PrintQueue] erro ao consultar fila de {}: {}", common::Quote(printer), due.error().Text());
      if (!Sleep(stop, w, timing_.store_pause)) return;
      continue;
    }
    if (*due) {
      if (!ProcessOne(stop, printer, w)) return;
      continue;
    }
    milliseconds wait = timing_.idle_poll;
    if (auto next = store_.NextDueAt(printer); next && *next) {
      auto until = std::chrono::duration_cast<milliseconds>(**next - common::Now());
      if (until > milliseconds::zero() && until < timing_.idle_poll) wait = until + timing_.due_slack;
    }
    if (!Sleep(stop, w, wait)) return;
  }
}

bool Queue::ProcessOne(std::stop_token stop, const std::string& printer, Worker& w) {
  std::unique_lock<std::mutex> lock(w.mu);
  CheckResult check = sender_.Check(stop, printer);
  if (stop.stop_requested()) return false;  // a check cut short by the stop says nothing about the printer
  PrinterState ps = RecordCheck(printer, check);
  if (check.error && AsNotReady(*check.error) != nullptr) {
    (void)store_.SetQueuedError(printer, ps.problem);
    lock.unlock();
    return Sleep(stop, w, timing_.not_ready_poll);
  }
  if (check.error) {
    common::Logf("[PrintQueue] checagem de {} falhou (seguindo para o envio): {}", common::Quote(printer),
                 check.error->Text());
  }

  auto claimed = store_.ClaimNextJob(printer, common::Now());
  if (!claimed) {
    common::Logf("[PrintQueue] erro ao reivindicar job: {}", claimed.error().Text());
    lock.unlock();
    return Sleep(stop, w, timing_.store_pause);
  }
  if (!*claimed) return true;
  const db::PrintJob& job = **claimed;

  auto sent = sender_.Send(stop, printer, job.ZPL);
  if (!sent && stop.stop_requested()) return false;  // left PRINTING: the next start recovers it
  if (!sent) {
    if (const NotReady* nr = AsNotReady(sent.error())) {
      SetState(PrinterState{printer, false, nr->reason, common::Now(), std::nullopt});
      (void)store_.ReleaseJob(job.ID, nr->reason, common::Now() + timing_.not_ready_poll);
      return true;
    }
    OnFailed(job, sent.error());
    return true;
  }
  OnDelivered(printer, job, *sent);
  return true;
}

void Queue::OnFailed(const db::PrintJob& job, const common::Error& err) {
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
  if (r.status.known) ps.hardware_status = r.status;
  if (r.error) {
    const NotReady* nr = AsNotReady(*r.error);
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

std::unique_ptr<Queue> NewQueue(JobStore& store, Sender& sender, Manager& mgr, const Timing& timing) {
  return std::make_unique<Queue>(store, sender, mgr, timing);
}

std::unique_ptr<Queue> NewQueue(db::LocalStore& store, Sender& sender, Manager& mgr, const Timing& timing) {
  return std::make_unique<Queue>(std::make_unique<StoreJobs>(store), sender, mgr, timing);
}

}  // namespace printer
