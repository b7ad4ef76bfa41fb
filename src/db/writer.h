#pragma once
// The store's one writer: a thread that owns the read-write connection and commits the waiting
// operations together.
//
// Each round takes every operation waiting (at most `maxGroup`), opens one `BEGIN IMMEDIATE`
// transaction, runs each operation in its own savepoint (a failed one rolls back only its own
// savepoint), commits once, and only then answers every caller of the round. A lone operation is
// committed at once: a round never waits for company, it only takes what queued up while the
// previous commit was on its way to the disk.
//
// Thread-safety: `Submit` from any number of threads; `Close` once, from one thread, never from
// inside an operation.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "common/error.h"
#include "db/sqlite.h"
#include "db/write_context.h"

namespace db {

// One operation waiting for the writer; lives on the caller's stack until it is answered.
struct WriteOp {
  common::Status (*run)(void* ctx, Conn& c) = nullptr;
  void* ctx = nullptr;
  WriteContext where;
  // Runs alone, outside any transaction (the fault tests' access to the connection).
  bool bare = false;
  common::Status result;
  std::binary_semaphore answered{0};
};

class Writer {
 public:
  // `afterCommit(walPages)` runs on the writer's thread after every durable commit. Once the log
  // holds `logLimit` pages, the writer finishes the background checkpoint's copy between two
  // rounds itself (see Loop).
  Writer(std::unique_ptr<Conn> conn, size_t maxGroup, int logLimit, std::function<void(int)> afterCommit);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues `op` and waits for its answer: its own failure, the round's BEGIN or COMMIT failure,
  // success once the round's commit is durable, or `ErrClosed` once closing has begun.
  common::Status Submit(WriteOp& op);

  // Refuses new operations, answers every one already queued, and joins the thread. Hands back
  // the connection (for the final checkpoint); null on a second call.
  std::unique_ptr<Conn> Close();

  // For tests and benchmarks: operations waiting now, and commits made so far.
  size_t Queued();
  int64_t Commits() const { return commits_.load(); }

 private:
  void Loop();
  void RunRound(const std::vector<WriteOp*>& ops);
  // Runs `ops[first..]` in one transaction until one breaks it; the index after the last one run.
  size_t RunTransaction(const std::vector<WriteOp*>& ops, size_t first);

  std::unique_ptr<Conn> conn_;  // used only by the writer's thread until Close
  const size_t maxGroup_;
  const int logLimit_;
  std::function<void(int)> afterCommit_;
  std::atomic<int64_t> commits_{0};

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<WriteOp*> queue_;  // guarded by mu_
  bool closing_ = false;        // guarded by mu_
  std::thread thread_;
};

}  // namespace db
