#pragma once
// The store's background checkpoints: a task with its own connection that copies the
// write-ahead log back into the database file (PASSIVE: it never blocks the writer or a reader),
// when the log has passed a size or the store has been idle for a while. The connections that
// answer requests never checkpoint inside a commit.
//
// Thread-safety: `AfterCommit` from the writer's thread (it never blocks); `Stop` once.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/wake.h"
#include "db/sqlite.h"

namespace db {

class Checkpointer {
 public:
  // Checkpoints when the log holds `pages` pages or more, or once no commit came for `idle`.
  Checkpointer(std::unique_ptr<Conn> conn, int pages, std::chrono::milliseconds idle);
  ~Checkpointer() { Stop(); }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Called after every commit with the log's size in pages.
  void AfterCommit(int logPages);
  // Ends the task and closes its connection.
  void Stop();

 private:
  void Loop(std::stop_token stop);

  std::unique_ptr<Conn> conn_;  // used only by the task
  const int pages_;
  const std::chrono::milliseconds idle_;
  common::Wake wake_;
  std::atomic<bool> dirty_{false};
  std::atomic<int64_t> lastCommit_{0};  // steady clock, nanoseconds
  std::jthread thread_;
};

}  // namespace db
