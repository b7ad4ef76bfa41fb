/*
 * Lends a fixed set of connections one at a time. `With` blocks until a connection is free or the
 * pool is closed, runs the callback outside the lock, then returns the connection and wakes
 * waiters. `Close` marks the pool closed, waits for every lent connection to come back, then
 * closes them all.
 */
#include "db/readers.h"

#include "db/errors.h"

namespace db {

ReaderPool::ReaderPool(std::vector<std::unique_ptr<Conn>> conns) : all_(std::move(conns)) {
  for (auto& c : all_) free_.push_back(c.get());
}

common::Status ReaderPool::With(common::Status (*run)(void* ctx, Conn& c), void* ctx) {
  Conn* conn = nullptr;
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !free_.empty(); });
    if (closed_) return common::Fail(ErrClosed);
    conn = free_.back();
    free_.pop_back();
  }
  auto s = run(ctx, *conn);
  bool closing = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(conn);
    closing = closed_;
  }
  // Only a closing pool has a waiter that is not a reader.
  if (closing) cv_.notify_all();
  else cv_.notify_one();
  return s;
}

void ReaderPool::ReleaseMemory() {
  std::lock_guard<std::mutex> lock(mu_);
  for (Conn* c : free_) sqlite3_db_release_memory(c->Handle());
}

void ReaderPool::Close() {
  std::unique_lock<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
  // The wait ends when `With`'s notify_all, sent while the pool is closing, reports the last lent
  // connection returned.
  cv_.wait(lock, [&] { return free_.size() == all_.size(); });
  for (auto& c : all_) c->Close();
  all_.clear();
  free_.clear();
}

}  // namespace db
