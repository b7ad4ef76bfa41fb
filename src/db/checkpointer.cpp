/*
 * Runs the checkpoint task on its own thread: each commit records its time and wakes the task once
 * the log is large, and each loop pass either waits out the idle period or runs a passive
 * checkpoint.
 */
#include "db/checkpointer.h"

namespace db {
namespace {

int64_t SteadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

Checkpointer::Checkpointer(std::unique_ptr<Conn> conn, int pages, std::chrono::milliseconds idle)
    : conn_(std::move(conn)), pages_(pages), idle_(idle) {
  thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

void Checkpointer::AfterCommit(int logPages) {
  lastCommit_ = SteadyNow();
  dirty_ = true;
  if (logPages >= pages_) wake_.Notify();
}

void Checkpointer::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  conn_->Close();
}

void Checkpointer::Loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const bool full = wake_.WaitFor(stop, idle_);
    if (stop.stop_requested()) break;
    const auto quiet = std::chrono::nanoseconds(SteadyNow() - lastCommit_.load());
    // Skip unless woken by a large log, or a commit is still uncheckpointed and the last one is at
    // least idle_ old.
    if (!full && !(dirty_ && quiet >= idle_)) continue;
    dirty_ = false;
    // A busy or failed pass leaves the log as it is; the next one copies it.
    (void)sqlite3_wal_checkpoint_v2(conn_->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
}

}  // namespace db
