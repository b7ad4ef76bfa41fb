#pragma once
// The store operations the print queue relies on, as an interface so tests can wrap the real store
// with faults. Every time passed in is UTC. `StoreJobs` forwards to the agent's `db::LocalStore`.
//
// Thread-safety: implementations may be called from any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/records.h"

namespace db {
class LocalStore;
}

namespace printer {

class JobStore {
 public:
  virtual ~JobStore() = default;
  // Every job left PRINTING goes back to QUEUED, due now; how many.
  virtual common::Result<int64_t> RecoverInterruptedJobs() = 0;
  // `admit` (when set) is asked right before the job is written; its failure is returned and
  // nothing is queued.
  virtual common::Result<db::PrintJob> EnqueueJob(db::NewJob job, const std::function<common::Status()>& admit) = 0;
  // Distinct targets with QUEUED jobs.
  virtual common::Result<std::vector<std::string>> QueuedPrinters() = 0;
  virtual common::Result<bool> HasDueJob(std::string_view printer, common::Time now) = 0;
  // Earliest next attempt of the target's QUEUED jobs; none when it has none.
  virtual common::Result<std::optional<common::Time>> NextDueAt(std::string_view printer) = 0;
  // The oldest due job of the target, moved to PRINTING; none when nothing is due.
  virtual common::Result<std::optional<db::PrintJob>> ClaimNextJob(std::string_view printer, common::Time now) = 0;
  virtual common::Status MarkJobDone(std::string_view id, std::string_view warning) = 0;
  // One more attempt; FAILED when `giveUp`, else QUEUED due at `retryAt`.
  virtual common::Status MarkJobAttemptFailed(std::string_view id, std::string_view message, bool giveUp,
                                              common::Time retryAt) = 0;
  // PRINTING back to QUEUED due at `retryAt`, attempts unchanged.
  virtual common::Status ReleaseJob(std::string_view id, std::string_view reason, common::Time retryAt) = 0;
  // The waiting reason shown on the target's QUEUED jobs.
  virtual common::Status SetQueuedError(std::string_view printer, std::string_view reason) = 0;
  // The waiting jobs queued for the default printer move to `printer`, due now; how many moved.
  virtual common::Result<int64_t> FollowDefault(std::string_view printer) = 0;
};

// The real store. `store` must outlive this adapter.
class StoreJobs : public JobStore {
 public:
  explicit StoreJobs(db::LocalStore& store) : store_(store) {}
  common::Result<int64_t> RecoverInterruptedJobs() override;
  common::Result<db::PrintJob> EnqueueJob(db::NewJob job, const std::function<common::Status()>& admit) override;
  common::Result<std::vector<std::string>> QueuedPrinters() override;
  common::Result<bool> HasDueJob(std::string_view printer, common::Time now) override;
  common::Result<std::optional<common::Time>> NextDueAt(std::string_view printer) override;
  common::Result<std::optional<db::PrintJob>> ClaimNextJob(std::string_view printer, common::Time now) override;
  common::Status MarkJobDone(std::string_view id, std::string_view warning) override;
  common::Status MarkJobAttemptFailed(std::string_view id, std::string_view message, bool giveUp,
                                      common::Time retryAt) override;
  common::Status ReleaseJob(std::string_view id, std::string_view reason, common::Time retryAt) override;
  common::Status SetQueuedError(std::string_view printer, std::string_view reason) override;
  common::Result<int64_t> FollowDefault(std::string_view printer) override;

 private:
  db::LocalStore& store_;
};

}  // namespace printer
