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
// A deferred operation (a page of a manifest pull, or a part of one) is answered as soon as it
// has run, before it is durable: the writer keeps the transaction open for the deferred
// operations that follow, and commits it once `holdFor` has passed since it began (at the end
// of a page only), when any other operation comes (then also between two parts of a page), or
// on Close. The other operations of a round run (and commit) before its deferred one, and a
// deferred one runs without a savepoint: when it fails, the transaction (the pull's pages not
// yet committed) is rolled back. Such a failure, or that of a commit holding deferred work, is
// kept and given to the next deferred or settling operation, so the pull learns that its
// earlier pages are gone.
//
// Work for the writer's idle moments (the indexes a first pull went without) runs only while no
// operation waits and no pull is under way, each of its statements a transaction. A task that
// gives way is stopped as soon as an operation comes (its transaction rolled back) and started
// over the next time the writer is idle; once it has waited `patience`, it runs to its end
// even while operations wait, so a stream of operations without a pause cannot hold it back
// for ever. Close runs what is left before the writer ends.
//
// Thread-safety: `Submit` and `WhenIdle` from any number of threads; `Close` once, from one
// thread, never from inside an operation.

#include <atomic>
#include <chrono>
#include <optional>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/error.h"
#include "db/sqlite.h"
#include "db/wait_bound.h"
#include "db/write_context.h"

namespace db {

// One operation waiting for the writer; lives on the caller's stack until it is answered.
// The answer travels under the writer's own mutex, which outlives every operation: once the
// caller sees `done`, the writer touches the operation no more.
struct WriteOp {
  common::Status (*run)(void* ctx, Conn& c) = nullptr;
  void* ctx = nullptr;
  WriteContext where;
  WriteMode mode = WriteMode::kNormal;
  // Asked by the writer right before the operation runs, inside its transaction: a failure is
  // the operation's answer, and the operation does not run (its caller no longer wants it).
  const std::function<common::Status()>* admit = nullptr;
  common::Status result;
  bool done = false;                   // guarded by the writer's mutex
  std::condition_variable answered;  // with the writer's mutex
};

// When the writer copies the write-ahead log itself (see CopyLog), in pages of the log.
struct LogBounds {
  int pages = 0;      // past this, it finishes the background checkpoint's copy
  int pullPages = 0;  // the same while a pull runs
  // Past this, a reader that keeps an old snapshot (another process on the file) is what keeps
  // the log from starting over: the writer waits for it, at most `wait` at a time, when idle.
  int hardPages = 0;
  std::chrono::milliseconds wait{100};
  std::chrono::milliseconds busyTimeout{10000};  // the connection's usual wait, restored after
};

// The writer's waits.
struct WriterTiming {
  // Deferred work alone is committed once this long has passed since its transaction began.
  std::chrono::milliseconds holdFor{100};
  // An operation that comes while a page is under way waits until the page's rows since the
  // last commit are this old (see Next).
  std::chrono::milliseconds share{20};
  // An idle task that gave way runs to its end once this long has passed since it was queued.
  std::chrono::milliseconds patience{5000};
};

// A task for the writer's idle moments.
struct IdleTask {
  std::function<common::Status(Conn& c)> run;
  bool givesWay = false;  // stopped by an operation that comes, and started over later
};

class Writer {
 public:
  // `afterCommit(walPages)` runs on the writer's thread after every durable commit. Past the
  // log's bounds the writer copies the log itself, after answering the round's callers.
  // `waits` (when given) bounds the connection's waits for another process's lock; it must
  // outlive the writer.
  Writer(std::unique_ptr<Conn> conn, size_t maxGroup, const LogBounds& bounds, const WriterTiming& timing,
         std::function<void(int)> afterCommit, const WaitBound* waits = nullptr);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues `op` and waits for its answer: its own failure, the round's BEGIN or COMMIT failure,
  // success once the round's commit is durable, or `ErrClosed` once closing has begun.
  common::Status Submit(WriteOp& op);

  // Queues `tasks` for the writer's idle moments, in this order, and waits until they are all
  // done, until one of them gave way to an operation (the rest then follows when the writer is
  // idle), or until closing begins (Close runs them). A task that fails is tried once more,
  // after the others.
  void WhenIdle(std::vector<IdleTask> tasks);

  // Refuses new operations, answers every one already queued, and joins the thread. Hands back
  // the connection (for the final checkpoint); null on a second call.
  std::unique_ptr<Conn> Close();

  // For tests and benchmarks: operations waiting now, and commits made so far.
  size_t Queued();
  int64_t Commits() const { return commits_.load(); }

 private:
  void Loop();
  enum class Step { kRound, kIdle, kCommit, kStop };
  // Waits for the writer's next step; the operations of a round in `round`.
  Step Next(std::vector<WriteOp*>& round);
  struct Pending;
  // Whether the idle task gives way to an operation now (it may, and has not waited too long).
  bool GivesWay(const Pending& task) const;
  // Runs the first idle task, unless an operation comes first when it gives way.
  void RunIdle();
  // The idle task's progress handler: whether an operation waits, so the task stops.
  static int GiveWay(void* writer);
  // Gives `op` its result and wakes its caller.
  void Answer(WriteOp* op, common::Status result);
  void RunRound(std::vector<WriteOp*>& ops);
  // Runs `ops[first..]` in the open transaction (begun if none) until a bare one or one that
  // breaks it; the index after the last one run.
  size_t RunTransaction(const std::vector<WriteOp*>& ops, size_t first);
  // Commits the open transaction; false after a failure (then kept when it held deferred work).
  common::Status Commit();
  // Past the log's limit, copies what the background checkpoint left, so the next transaction
  // starts the log over. Runs only after the callers of the last commit have their answers.
  void CopyLog();
  // Whether this copy waits for the readers and starts the log over (past the hard bound, with
  // nobody queued, and not again at once after the readers held it).
  bool RestartNow();

  int logPages_ = 0;  // the log's size after the last commit (writer's thread)
  bool pastHard_ = false;  // the log is past the hard bound, and that was logged (writer's thread)
  std::chrono::steady_clock::time_point nextRestart_;  // writer's thread
  bool pulling_ = false;  // between a pull's first and settling operations (writer's thread)
  // The transaction left open for deferred operations (writer's thread).
  bool open_ = false;
  bool openDeferred_ = false;  // it holds answered deferred work
  bool midPage_ = false;       // its last deferred operation was a part of a page before its last
  std::chrono::steady_clock::time_point openSince_;
  std::optional<common::Error> deferredFailure_;
  bool gaveWay_ = false;  // the idle task under way was stopped (writer's thread)

  std::unique_ptr<Conn> conn_;  // used only by the writer's thread until Close
  const size_t maxGroup_;
  const LogBounds bounds_;
  const WriterTiming timing_;
  std::function<void(int)> afterCommit_;
  const WaitBound* waits_;
  std::atomic<int64_t> commits_{0};

  struct Pending {
    IdleTask task;
    std::chrono::steady_clock::time_point since;
    int tries = 0;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idleDone_;  // an idle task ended or gave way
  std::deque<WriteOp*> queue_;  // guarded by mu_
  std::deque<Pending> idle_;    // guarded by mu_; only the writer's thread removes or changes one
  uint64_t yields_ = 0;         // idle tasks stopped so far; guarded by mu_
  bool closing_ = false;        // guarded by mu_
  std::thread thread_;
};

}  // namespace db
