#include "db/writer.h"

#include <algorithm>

#include "common/log.h"
#include "db/errors.h"
#include "db/rows.h"

namespace db {
namespace {

// SQLite calls this after every commit with the log's size in pages. Installing it also turns
// off SQLite's own checkpoint inside the commit: checkpoints run on the store's own task.
int NoteLogSize(void* arg, sqlite3*, const char*, int pages) {
  *static_cast<int*>(arg) = pages;
  return SQLITE_OK;
}

bool IsDeferred(WriteMode mode) { return mode == WriteMode::kDeferred || mode == WriteMode::kDeferredPart; }

common::Error In(const common::Error& err, const char* context) {
  return context != nullptr ? common::Error::Wrap(err, context) : err;
}

}  // namespace

Writer::Writer(std::unique_ptr<Conn> conn, size_t maxGroup, const LogBounds& bounds, const WriterTiming& timing,
               std::function<void(int)> afterCommit, const WaitBound* waits)
    : conn_(std::move(conn)),
      maxGroup_(maxGroup < 1 ? 1 : maxGroup),
      bounds_{.pages = bounds.pages,
              .pullPages = std::max(bounds.pages, bounds.pullPages),
              .hardPages = bounds.hardPages,
              .wait = bounds.wait,
              .busyTimeout = bounds.busyTimeout},
      timing_(timing),
      afterCommit_(std::move(afterCommit)),
      waits_(waits) {
  if (waits_ != nullptr) waits_->Bind(*conn_);
  thread_ = std::thread([this] { Loop(); });
}

Writer::~Writer() { (void)Close(); }

common::Status Writer::Submit(WriteOp& op) {
  std::unique_lock<std::mutex> lock(mu_);
  if (closing_) return common::Fail(ErrClosed);
  queue_.push_back(&op);
  cv_.notify_one();
  op.answered.wait(lock, [&] { return op.done; });
  return op.result;
}

void Writer::Answer(WriteOp* op, common::Status result) {
  std::lock_guard<std::mutex> lock(mu_);
  op->result = std::move(result);
  op->done = true;
  op->answered.notify_one();
}

void Writer::WhenIdle(std::vector<IdleTask> tasks) {
  std::unique_lock<std::mutex> lock(mu_);
  if (closing_) return;
  const auto now = std::chrono::steady_clock::now();
  for (auto& task : tasks) idle_.push_back(Pending{std::move(task), now});
  const uint64_t yields = yields_;
  cv_.notify_one();
  idleDone_.wait(lock, [&] { return idle_.empty() || yields_ != yields || closing_; });
}

std::unique_ptr<Conn> Writer::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_ && !thread_.joinable()) return nullptr;
    closing_ = true;
  }
  cv_.notify_one();
  idleDone_.notify_all();
  if (thread_.joinable()) thread_.join();
  return std::move(conn_);
}

size_t Writer::Queued() {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

void Writer::Loop() {
  sqlite3_wal_hook(conn_->Handle(), NoteLogSize, &logPages_);
  std::vector<WriteOp*> round;
  for (;;) {
    round.clear();
    const Step step = Next(round);
    if (step == Step::kStop) break;
    if (step == Step::kRound) {
      RunRound(round);
    } else if (step == Step::kIdle) {
      RunIdle();
    } else {
      (void)Commit();
      CopyLog();
    }
  }
  sqlite3_wal_hook(conn_->Handle(), nullptr, nullptr);
}

Writer::Step Writer::Next(std::vector<WriteOp*>& round) {
  std::unique_lock<std::mutex> lock(mu_);
  // While a page is under way, an operation that comes waits for the page's next parts until
  // the pull's rows since the last commit are `share` old: a stream of operations does not
  // commit a sliver of a page each.
  const auto shareEnds = openSince_ + timing_.share;
  auto holding = [&] { return open_ && midPage_ && !closing_ && std::chrono::steady_clock::now() < shareEnds; };
  auto part = [&] { return std::ranges::find_if(queue_, [](const WriteOp* op) { return IsDeferred(op->mode); }); };
  auto idle = [&] { return !open_ && !pulling_ && !idle_.empty(); };
  auto ready = [&] { return closing_ || idle() || (!queue_.empty() && (!holding() || part() != queue_.end())); };
  if (open_ && midPage_) {
    // The page's next part comes at once; only another operation, or closing, commits part of one.
    if (!cv_.wait_until(lock, shareEnds, ready)) cv_.wait(lock, ready);
  } else if (open_) {
    cv_.wait_until(lock, openSince_ + timing_.holdFor, ready);
  } else {
    cv_.wait(lock, ready);
  }
  // An idle task that may not give way runs between two rounds, whoever waits.
  if (idle() && (queue_.empty() || !GivesWay(idle_.front()))) return Step::kIdle;
  // Closing still answers everything queued before it began, commits what is open, and runs
  // the idle tasks left.
  if (queue_.empty()) return open_ ? Step::kCommit : Step::kStop;
  if (holding()) {
    auto it = part();
    round.push_back(*it);
    queue_.erase(it);
    return Step::kRound;
  }
  while (!queue_.empty() && round.size() < maxGroup_) {
    round.push_back(queue_.front());
    queue_.pop_front();
  }
  return Step::kRound;
}

int Writer::GiveWay(void* writer) {
  auto* w = static_cast<Writer*>(writer);
  std::lock_guard<std::mutex> lock(w->mu_);
  w->gaveWay_ = !w->queue_.empty();
  return w->gaveWay_ ? 1 : 0;
}

bool Writer::GivesWay(const Pending& task) const {
  return task.task.givesWay && std::chrono::steady_clock::now() - task.since < timing_.patience;
}

void Writer::RunIdle() {
  Pending* task = nullptr;
  {
    // Only this thread removes a task: the first one stays where it is while it runs.
    std::lock_guard<std::mutex> lock(mu_);
    task = &idle_.front();
  }
  sqlite3* h = conn_->Handle();
  const bool givesWay = GivesWay(*task);
  gaveWay_ = false;
  if (givesWay) sqlite3_progress_handler(h, 1000, GiveWay, this);
  // Each statement of a task is a transaction of its own; a stopped one is rolled back.
  common::Status s = task->task.run(*conn_);
  if (givesWay) sqlite3_progress_handler(h, 0, nullptr, nullptr);
  if (conn_->InTransaction()) (void)conn_->Exec("ROLLBACK");
  const bool stopped = !s && gaveWay_;
  if (s && afterCommit_) afterCommit_(logPages_);
  if (!s && !stopped)
    common::Logf("[LocalDB] Aviso: manutenção do banco falhou{}: {}",
                 task->tries == 0 ? " (nova tentativa depois)" : "", s.error());
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped) {
      ++yields_;
    } else {
      Pending done = std::move(idle_.front());
      idle_.pop_front();
      if (!s && ++done.tries < 2) idle_.push_back(std::move(done));
    }
  }
  idleDone_.notify_all();
  CopyLog();
}

void Writer::RunRound(std::vector<WriteOp*>& ops) {
  // A pull page waits for nobody: the callers that queued behind it run and commit first, so a
  // check-in never waits for a page that arrived just before it. (A pull has one operation
  // queued at a time, so its own order stays.)
  std::stable_partition(ops.begin(), ops.end(), [](const WriteOp* op) { return !IsDeferred(op->mode); });
  size_t i = 0;
  while (i < ops.size()) {
    if (ops[i]->mode != WriteMode::kBare) {
      i = RunTransaction(ops, i);
      continue;
    }
    if (open_) {
      (void)Commit();
      CopyLog();
    }
    Answer(ops[i], ops[i]->run(ops[i]->ctx, *conn_));
    ++i;
  }
}

size_t Writer::RunTransaction(const std::vector<WriteOp*>& ops, size_t first) {
  size_t end = first;
  while (end < ops.size() && ops[end]->mode != WriteMode::kBare) ++end;
  if (!open_) {
    if (auto b = conn_->Exec("BEGIN IMMEDIATE"); !b) {
      for (size_t i = first; i < end; ++i) Answer(ops[i], common::Fail(In(b.error(), ops[i]->where.begin)));
      return end;
    }
    open_ = true;
    openDeferred_ = false;
    midPage_ = false;
    openSince_ = std::chrono::steady_clock::now();
  }
  // The operations of this round that wait for the commit, with their own results.
  std::vector<std::pair<WriteOp*, common::Status>> waiting;
  waiting.reserve(end - first);
  for (size_t i = first; i < end; ++i) {
    WriteOp* op = ops[i];
    const bool deferred = IsDeferred(op->mode);
    if (deferred && !waiting.empty()) {
      // The callers already run here do not wait for the next page: commit them first.
      end = i;
      break;
    }
    if (op->mode == WriteMode::kReset) {
      deferredFailure_.reset();
      pulling_ = true;
    }
    if (deferred && deferredFailure_) {
      // The pull's earlier pages are gone: it fails, and nothing more of it is written.
      Answer(op, common::Fail(*deferredFailure_));
      continue;
    }
    if (deferred) {
      // A pull page runs without a savepoint: the transaction holds only the pull's earlier
      // pages here (the callers run before it were committed first), so a failed page rolls
      // them back with it and the pull fails. A savepoint would keep the original of every page
      // the rows touch, which costs about as much as writing them.
      common::Status s = op->run(op->ctx, *conn_);
      if (!s || !conn_->InTransaction()) {
        common::Error cause = s ? common::Error(sqlite3_errstr(SQLITE_ABORT)) : s.error();
        if (conn_->InTransaction()) (void)conn_->Exec("ROLLBACK");
        open_ = false;
        deferredFailure_ = cause;
        Answer(op, common::Fail(cause));
        return i + 1;
      }
      openDeferred_ = true;
      midPage_ = op->mode == WriteMode::kDeferredPart;
      Answer(op, {});
      continue;
    }
    // The transaction is lost: every operation run in it so far fails with it, and the ones
    // after it start a new transaction (so none of them commits alone behind a failed answer).
    auto lose = [&](const common::Error& cause) {
      if (conn_->InTransaction()) (void)conn_->Exec("ROLLBACK");
      open_ = false;
      if (openDeferred_) deferredFailure_ = cause;
      for (auto& [w, result] : waiting) Answer(w, common::Fail(cause));
      Answer(op, common::Fail(cause));
      return i + 1;
    };
    if (op->admit != nullptr) {
      // As late as the caller's own check can be: the transaction is open, the lock is held.
      if (auto ok = (*op->admit)(); !ok) {
        Answer(op, std::move(ok));
        continue;
      }
    }
    common::Status s = Done(conn_->Exec("SAVEPOINT op"));
    if (s) s = op->run(op->ctx, *conn_);
    if (!conn_->InTransaction()) {
      // SQLite rolled the whole transaction back (a full disk, an I/O error).
      return lose(s ? common::Error(sqlite3_errstr(SQLITE_ABORT)) : s.error());
    }
    if (s) s = Done(conn_->Exec("RELEASE op"));
    if (!s) {
      // Undoing the operation alone may fail, or end the whole transaction: then it is treated
      // like a transaction that could not begin.
      const bool undone = conn_->Exec("ROLLBACK TO op") && conn_->Exec("RELEASE op");
      if (!undone || !conn_->InTransaction()) return lose(s.error());
    }
    waiting.emplace_back(op, std::move(s));
  }
  // Deferred work alone stays open while it is young, or while its page is not whole. An
  // operation of another writer that came meanwhile is the next round's: it joins this
  // transaction and commits it at once.
  if (waiting.empty() && (midPage_ || std::chrono::steady_clock::now() - openSince_ < timing_.holdFor)) return end;
  auto committed = Commit();
  for (auto& [op, result] : waiting) {
    const bool settles = op->mode == WriteMode::kSettle;
    if (!committed) {
      // Nothing of the round is on the disk, and an answer read inside it (already checked in)
      // may rest on an operation that is now gone: every operation fails with the cause.
      Answer(op, common::Fail(In(committed.error(), op->where.commit)));
    } else if (settles && deferredFailure_ && result) {
      Answer(op, common::Fail(*deferredFailure_));
    } else {
      Answer(op, std::move(result));
    }
    if (settles) {
      deferredFailure_.reset();
      pulling_ = false;
    }
  }
  CopyLog();
  return end;
}

common::Status Writer::Commit() {
  open_ = false;
  if (auto c = conn_->Exec("COMMIT"); !c) {
    if (conn_->InTransaction()) (void)conn_->Exec("ROLLBACK");
    if (openDeferred_) deferredFailure_ = c.error();
    return std::unexpected(c.error());
  }
  commits_++;
  if (afterCommit_) afterCommit_(logPages_);
  return {};
}

void Writer::CopyLog() {
  // Under continuous writes the background checkpoint never catches up with the end of the
  // log, and SQLite starts a log over only when a write begins with every frame copied. Past
  // the limit, the writer copies what the background pass left (the last moments' frames)
  // between two commits, so the next one starts the log over and its size stays bounded.
  // A pull's commits rewrite the same index pages again and again: its longer limit lets one
  // copy serve many of them, and lets the writer's own share come round less often.
  if (open_) return;
  if (logPages_ < bounds_.hardPages) {
    pastHard_ = false;
  } else if (!pastHard_) {
    pastHard_ = true;
    common::Logf("[LocalDB] Aviso: o WAL passou de {} páginas; um leitor longo impede o checkpoint, "
                 "aguardando-o para reiniciar o log.",
                 bounds_.hardPages);
  }
  if (!pastHard_ && logPages_ < (pulling_ ? bounds_.pullPages : bounds_.pages)) return;
  // A passive copy stops at the oldest reader's snapshot. Past the hard bound the writer waits
  // a little for that reader (RESTART/TRUNCATE modes use the busy handler), so the log starts
  // over from its first byte once the reader lets go.
  const bool restart = RestartNow();
  sqlite3* h = conn_->Handle();
  if (restart) conn_->SetBusyTimeout(bounds_.wait);
  int log = 0, copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(h, nullptr, restart ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
                                           &log, &copied);
  if (restart) {
    conn_->SetBusyTimeout(bounds_.busyTimeout);
    if (rc != SQLITE_OK) nextRestart_ = std::chrono::steady_clock::now() + 10 * bounds_.wait;
  }
  if (rc == SQLITE_OK && copied == log) logPages_ = 0;
}

bool Writer::RestartNow() {
  if (logPages_ < bounds_.hardPages || std::chrono::steady_clock::now() < nextRestart_) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.empty();
}

}  // namespace db
