#pragma once
// The store's read-only connections: a few connections on the same file, each with the store's
// pragmas plus `query_only`, lent to one read at a time. In write-ahead-log mode a read on them
// never waits for the writer's commit and sees only committed data.
//
// Thread-safety: `Lease` from any number of threads (it waits while every connection is lent);
// `Close` once, after which leases fail with `ErrClosed`.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "db/sqlite.h"
#include "db/wait_bound.h"

namespace db {

class ReaderPool {
 public:
  explicit ReaderPool(std::vector<std::unique_ptr<Conn>> conns);
  ~ReaderPool() { Close(); }
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // Bounds the connections' waits for a lock held elsewhere; `waits` outlives the pool. Called
  // before the pool is shared.
  void BoundWaits(const WaitBound& waits) {
    for (auto& c : all_) waits.Bind(*c);
  }

  // Runs `run(ctx, conn)` on a free connection.
  common::Status With(common::Status (*run)(void* ctx, Conn& c), void* ctx);

  // Frees the unused part of the page cache of every connection not lent now.
  void ReleaseMemory();

  // Waits for every lent connection to come back, then closes them all.
  void Close();

  // For tests: runs `f` on every connection while none is lent.
  template <class F>
  void ForEach(F&& f) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return free_.size() == all_.size(); });
    for (auto& c : all_) f(*c);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> all_;  // guarded by mu_
  std::vector<Conn*> free_;                 // guarded by mu_
  bool closed_ = false;                     // guarded by mu_
};

}  // namespace db
