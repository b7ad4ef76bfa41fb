#include "db/writer.h"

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

common::Error In(const common::Error& err, const char* context) {
  return context != nullptr ? common::Error::Wrap(err, context) : err;
}

void Answer(WriteOp* op, common::Status result) {
  op->result = std::move(result);
  op->answered.release();
}

}  // namespace

Writer::Writer(std::unique_ptr<Conn> conn, size_t maxGroup, int logLimit, std::function<void(int)> afterCommit)
    : conn_(std::move(conn)),
      maxGroup_(maxGroup < 1 ? 1 : maxGroup),
      logLimit_(logLimit),
      afterCommit_(std::move(afterCommit)) {
  thread_ = std::thread([this] { Loop(); });
}

Writer::~Writer() { (void)Close(); }

common::Status Writer::Submit(WriteOp& op) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) return common::Fail(ErrClosed);
    queue_.push_back(&op);
  }
  cv_.notify_one();
  op.answered.acquire();
  return op.result;
}

std::unique_ptr<Conn> Writer::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_ && !thread_.joinable()) return nullptr;
    closing_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
  return std::move(conn_);
}

size_t Writer::Queued() {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

void Writer::Loop() {
  int logPages = 0;
  sqlite3_wal_hook(conn_->Handle(), NoteLogSize, &logPages);
  std::vector<WriteOp*> round;
  for (;;) {
    round.clear();
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      // Closing still answers everything queued before it began.
      if (queue_.empty()) break;
      while (!queue_.empty() && round.size() < maxGroup_) {
        round.push_back(queue_.front());
        queue_.pop_front();
      }
    }
    const int64_t before = commits_.load();
    RunRound(round);
    if (commits_.load() == before) continue;
    if (afterCommit_) afterCommit_(logPages);
    // Under continuous writes the background checkpoint never catches up with the end of the
    // log, and SQLite starts a log over only when a write begins with every frame copied. Past
    // the limit, the writer copies what the background pass left (the last moments' frames)
    // between two rounds, so the next round starts the log over and its size stays bounded.
    if (logPages >= logLimit_) {
      int log = 0, copied = 0;
      if (sqlite3_wal_checkpoint_v2(conn_->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK &&
          copied == log)
        logPages = 0;
    }
  }
  sqlite3_wal_hook(conn_->Handle(), nullptr, nullptr);
}

void Writer::RunRound(const std::vector<WriteOp*>& ops) {
  size_t i = 0;
  while (i < ops.size()) {
    if (ops[i]->bare) {
      Answer(ops[i], ops[i]->run(ops[i]->ctx, *conn_));
      ++i;
      continue;
    }
    i = RunTransaction(ops, i);
  }
}

size_t Writer::RunTransaction(const std::vector<WriteOp*>& ops, size_t first) {
  size_t end = first;
  while (end < ops.size() && !ops[end]->bare) ++end;
  if (auto b = conn_->Exec("BEGIN IMMEDIATE"); !b) {
    for (size_t i = first; i < end; ++i) Answer(ops[i], common::Fail(In(b.error(), ops[i]->where.begin)));
    return end;
  }
  std::vector<common::Status> results;
  results.reserve(end - first);
  for (size_t i = first; i < end; ++i) {
    WriteOp* op = ops[i];
    common::Status s = Done(conn_->Exec("SAVEPOINT op"));
    if (s) s = op->run(op->ctx, *conn_);
    if (!conn_->InTransaction()) {
      // SQLite rolled the whole transaction back (a full disk, an I/O error): every operation
      // run in it so far is lost with it. The ones after it start a new transaction.
      common::Error cause = s ? common::Error(sqlite3_errstr(SQLITE_ABORT)) : s.error();
      for (size_t j = first; j <= i; ++j) Answer(ops[j], common::Fail(cause));
      return i + 1;
    }
    if (s) s = Done(conn_->Exec("RELEASE op"));
    if (!s) {
      (void)conn_->Exec("ROLLBACK TO op");
      (void)conn_->Exec("RELEASE op");
    }
    results.push_back(std::move(s));
  }
  if (auto c = conn_->Exec("COMMIT"); !c) {
    if (conn_->InTransaction()) (void)conn_->Exec("ROLLBACK");
    // Nothing of the round is on the disk, and an answer read inside it (already checked in)
    // may rest on an operation that is now gone: every operation fails with the cause.
    for (size_t i = first; i < end; ++i) Answer(ops[i], common::Fail(In(c.error(), ops[i]->where.commit)));
    return end;
  }
  commits_++;
  for (size_t i = first; i < end; ++i) Answer(ops[i], std::move(results[i - first]));
  return end;
}

}  // namespace db
