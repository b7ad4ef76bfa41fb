/*
 * Carries each JobStore call to the db::LocalStore method of the same name with the same arguments
 * and returns its result untouched, so StoreJobs adds no logic of its own and the queue sees the
 * local store's behaviour directly.
 */
#include "printer/job_store.h"

#include "db/store.h"

namespace printer {

common::Result<int64_t> StoreJobs::RecoverInterruptedJobs() { return store_.RecoverInterruptedJobs(); }
// The job is moved on, and admit is passed by reference for the store to call.
common::Result<db::PrintJob> StoreJobs::EnqueueJob(db::NewJob job, const std::function<common::Status()>& admit) {
  return store_.EnqueueJob(std::move(job), admit);
}
common::Result<std::vector<std::string>> StoreJobs::QueuedPrinters() { return store_.QueuedPrinters(); }
common::Result<bool> StoreJobs::HasDueJob(std::string_view printer, common::Time now) {
  return store_.HasDueJob(printer, now);
}
common::Result<std::optional<common::Time>> StoreJobs::NextDueAt(std::string_view printer) {
  return store_.NextDueAt(printer);
}
common::Result<std::optional<db::PrintJob>> StoreJobs::ClaimNextJob(std::string_view printer, common::Time now) {
  return store_.ClaimNextJob(printer, now);
}
common::Status StoreJobs::MarkJobDone(std::string_view id, std::string_view warning) {
  return store_.MarkJobDone(id, warning);
}
// giveUp and retryAt pass through as the queue computed them.
common::Status StoreJobs::MarkJobAttemptFailed(std::string_view id, std::string_view message, bool giveUp,
                                               common::Time retryAt) {
  return store_.MarkJobAttemptFailed(id, message, giveUp, retryAt);
}
common::Status StoreJobs::ReleaseJob(std::string_view id, std::string_view reason, common::Time retryAt) {
  return store_.ReleaseJob(id, reason, retryAt);
}
common::Status StoreJobs::SetQueuedError(std::string_view printer, std::string_view reason) {
  return store_.SetQueuedError(printer, reason);
}
// The count of moved jobs is the store's own.
common::Result<int64_t> StoreJobs::FollowDefault(std::string_view printer) { return store_.FollowDefault(printer); }

}  // namespace printer
