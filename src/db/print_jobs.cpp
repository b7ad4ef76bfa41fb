// The persistent print queue: every label is written here before it is delivered.
#include <fmt/format.h>

#include "common/json_out.h"
#include "common/text.h"
#include "db/rows.h"
#include "db/store.h"

namespace db {
namespace {

// Reads the job's check-in id inside a transaction; `ErrNoRows` for an unknown job.
common::Result<std::string> CheckinOf(Conn& c, std::string_view id) {
  auto st = c.Prepare("SELECT checkin_id FROM print_jobs WHERE id = ?", id);
  if (!st) return std::unexpected(st.error());
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  // An unknown id yields `ErrNoRows` before any update runs, so callers fail without changing
  // anything.
  if (!*row) return common::Fail(ErrNoRows);
  return st->Text(0);
}

// A guarded update that changed nothing: the job is unknown or in the wrong status.
common::Status Guarded(Conn& c, std::string_view id, const common::Result<int64_t>& changed) {
  if (!changed) return std::unexpected(changed.error());
  // At least one row changed, so the guard held.
  if (*changed > 0) return {};
  // Nothing changed. An unknown id returns the lookup's own error (`ErrJobNotFound` in the tests).
  // A found job means its status did not match the guard.
  auto j = GetJobIn(c, id);
  if (!j) return std::unexpected(j.error());
  return common::Fail(ErrJobState);
}

}  // namespace

common::Result<PrintJob> LocalStore::EnqueueJob(NewJob job, const std::function<common::Status()>& admit) {
  // The admit callback reaches `Write` only when it is set. An empty function is passed as null.
  return Write([&](Conn& c) { return InsertJob(c, job, "", "", common::Now()); }, {}, WriteMode::kNormal,
               admit ? &admit : nullptr);
}

common::Result<PrintJob> LocalStore::GetJob(std::string_view id) {
  return Read([&](Conn& c) { return GetJobIn(c, id); });
}

common::Result<std::optional<PrintJob>> LocalStore::LastJobForParticipant(std::string_view participantID) {
  return Read([&](Conn& c) { return LastJobIn(c, participantID); });
}

common::Result<std::vector<PrintJob>> LocalStore::ListJobs(const std::vector<std::string>& statuses, int limit) {
  // Out-of-range limits fall back to 100. For example, 0 and 501 both become 100, while 500 is
  // kept.
  if (limit < 1 || limit > 500) limit = 100;
  // The statuses travel as one JSON array, so the statement's text is the same for any list.
  nlohmann::json wanted = nlohmann::json::array();
  // Statuses are upper-cased so that "failed" matches FAILED. Duplicates do no harm inside IN.
  for (const auto& s : statuses) wanted.push_back(common::ToUpper(s));
  const std::string list = common::EncodeJSON(wanted);
  return Read([&](Conn& c) -> common::Result<std::vector<PrintJob>> {
    // With no statuses there is no filter: the newest jobs of every status are returned.
    if (statuses.empty())
      return Collect<PrintJob>(c.Prepare(QUILLORA_JOB_SELECT "ORDER BY j.created_at DESC, j.rowid DESC LIMIT ?", limit),
                               ScanJob);
    return Collect<PrintJob>(c.Prepare(QUILLORA_JOB_SELECT "WHERE j.status IN (SELECT value FROM json_each(?)) "
                                                           "ORDER BY j.created_at DESC, j.rowid DESC LIMIT ?",
                                       list, limit),
                             ScanJob);
  });
}

common::Result<std::vector<std::string>> LocalStore::QueuedPrinters() {
  return Read([&](Conn& c) {
    return Collect<std::string>(c.Prepare("SELECT DISTINCT printer FROM print_jobs WHERE status = 'QUEUED'"),
                                [](const Stmt& st) { return st.Text(0); });
  });
}

common::Result<bool> LocalStore::HasDueJob(std::string_view printer, Time now) {
  return Read([&](Conn& c) -> common::Result<bool> {
    auto st = c.Prepare("SELECT EXISTS(SELECT 1 FROM print_jobs WHERE status = 'QUEUED' AND printer = ? "
                        "AND next_attempt_at <= ?)",
                        printer, common::Ts(now));
    if (!st) return std::unexpected(st.error());
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    // EXISTS always yields one row. The `*row` check only guards an empty step.
    return *row && st->Int(0) == 1;
  });
}

common::Result<std::optional<Time>> LocalStore::NextDueAt(std::string_view printer) {
  return Read([&](Conn& c) -> common::Result<std::optional<Time>> {
    auto st = c.Prepare("SELECT MIN(next_attempt_at) FROM print_jobs WHERE status = 'QUEUED' AND printer = ?",
                        printer);
    if (!st) return std::unexpected(st.error());
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    // MIN over no matching rows still returns one row, holding NULL, which becomes an empty
    // optional.
    if (!*row || st->IsNull(0)) return std::optional<Time>();
    return ReadTime(st->Text(0));
  });
}

common::Result<std::optional<PrintJob>> LocalStore::ClaimNextJob(std::string_view printer, Time now) {
  return Write([&](Conn& c) -> common::Result<std::optional<PrintJob>> {
    // The select and the update share one transaction, so the job chosen is the job marked
    // PRINTING.
    auto tx = Tx::Begin(c);
    if (!tx) return std::unexpected(tx.error());
    std::optional<PrintJob> job;
    {
      // Jobs are taken oldest first, with rowid breaking ties between equal created_at. Jobs whose
      // next_attempt_at lies in the future are skipped.
      auto st = c.Prepare(QUILLORA_JOB_SELECT
                          "WHERE j.status = 'QUEUED' AND j.printer = ? AND j.next_attempt_at <= ? "
                          "ORDER BY j.created_at, j.rowid LIMIT 1",
                          printer, common::Ts(now));
      if (!st) return std::unexpected(st.error());
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      // No due job: an empty optional is returned and nothing is updated.
      if (!*row) return std::optional<PrintJob>();
      job = ScanJob(*st);
    }
    auto r = c.Exec("UPDATE print_jobs SET status = 'PRINTING', updated_at = ? WHERE id = ?", common::Ts(now),
                    job->ID);
    if (!r) return std::unexpected(r.error());
    if (auto s = tx->Commit(); !s) return std::unexpected(s.error());
    // The scanned row predates the update, so the returned copy gets the new status by hand.
    job->Status = "PRINTING";
    return job;
  });
}

common::Status LocalStore::MarkJobDone(std::string_view id, std::string_view warning) {
  return Write([&](Conn& c) -> common::Status {
    auto tx = Tx::Begin(c);
    if (!tx) return std::unexpected(tx.error());
    // The check-in id is read first. An unknown job then fails with `ErrNoRows` and nothing is
    // written.
    auto checkin = CheckinOf(c, id);
    if (!checkin) return std::unexpected(checkin.error());
    auto now = common::Ts(common::Now());
    // No status guard applies here: any known job becomes DONE, counts one more attempt and clears
    // last_error.
    auto r = c.Exec("UPDATE print_jobs SET status = 'DONE', attempts = attempts + 1, last_error = '', warning = ?, "
                    "printed_at = ?, updated_at = ? WHERE id = ?",
                    warning, now, now, id);
    if (!r) return std::unexpected(r.error());
    // The linked check-in is marked SUCCESS inside the same transaction as the job.
    if (auto s = SetCheckinPrintStatus(c, *checkin, "SUCCESS"); !s) return s;
    return tx->Commit();
  });
}

common::Status LocalStore::MarkJobAttemptFailed(std::string_view id, std::string_view message, bool giveUp,
                                                Time retryAt) {
  return Write([&](Conn& c) -> common::Status {
    auto tx = Tx::Begin(c);
    if (!tx) return std::unexpected(tx.error());
    auto checkin = CheckinOf(c, id);
    if (!checkin) return std::unexpected(checkin.error());
    // Without giving up, the job returns to QUEUED and is not claimed again before retryAt. Giving
    // up makes it FAILED. Either way one more attempt is counted.
    auto r = c.Exec("UPDATE print_jobs SET status = ?, attempts = attempts + 1, last_error = ?, next_attempt_at = ?, "
                    "updated_at = ? WHERE id = ?",
                    giveUp ? "FAILED" : "QUEUED", message, common::Ts(retryAt), common::Ts(common::Now()), id);
    if (!r) return std::unexpected(r.error());
    // Only giving up touches the check-in, marking it ERROR. A retry leaves its print status as it
    // was.
    if (giveUp)
      if (auto s = SetCheckinPrintStatus(c, *checkin, "ERROR"); !s) return s;
    return tx->Commit();
  });
}

common::Status LocalStore::ReleaseJob(std::string_view id, std::string_view reason, Time retryAt) {
  return Write([&](Conn& c) {
    // Only a PRINTING job goes back to QUEUED, and no attempt is counted. For any other status no
    // row changes and no error is raised.
    return Done(c.Exec("UPDATE print_jobs SET status = 'QUEUED', last_error = ?, next_attempt_at = ?, updated_at = ? "
                       "WHERE id = ? AND status = 'PRINTING'",
                       reason, common::Ts(retryAt), common::Ts(common::Now()), id));
  });
}

common::Status LocalStore::SetQueuedError(std::string_view printer, std::string_view reason) {
  return Write([&](Conn& c) {
    // Rows that already carry this reason are skipped. updated_at is left alone.
    return Done(c.Exec("UPDATE print_jobs SET last_error = ? WHERE status = 'QUEUED' AND printer = ? "
                       "AND last_error <> ?",
                       reason, printer, reason));
  });
}

common::Result<int64_t> LocalStore::FollowDefault(std::string_view printer) {
  return Write([&](Conn& c) {
    auto now = common::Ts(common::Now());
    // Only waiting jobs queued for the default printer move. Their attempts reset and they become
    // due now. Jobs already on `printer` are excluded, so a repeated call returns 0. The result is
    // the number of rows moved.
    return c.Exec("UPDATE print_jobs SET printer = ?, attempts = 0, last_error = '', next_attempt_at = ?, "
                  "updated_at = ? WHERE status = 'QUEUED' AND for_default = 1 AND printer <> ?",
                  printer, now, now, printer);
  });
}

common::Status LocalStore::RetryJob(std::string_view id, const std::function<common::Status()>& admit) {
  return Write(
      [&](Conn& c) {
        auto now = common::Ts(common::Now());
        return Guarded(c, id,
                       c.Exec("UPDATE print_jobs SET status = 'QUEUED', attempts = 0, last_error = '', "
                              "next_attempt_at = ?, updated_at = ? WHERE id = ? AND status IN ('FAILED', 'CANCELED')",
                              now, now, id));
      },
      {}, WriteMode::kNormal, admit ? &admit : nullptr);
}

common::Status LocalStore::CancelJob(std::string_view id) {
  return Write([&](Conn& c) {
    return Guarded(c, id,
                   c.Exec("UPDATE print_jobs SET status = 'CANCELED', updated_at = ? "
                          "WHERE id = ? AND status IN ('QUEUED', 'FAILED')",
                          common::Ts(common::Now()), id));
  });
}

common::Result<int64_t> LocalStore::RecoverInterruptedJobs() {
  return Write([&](Conn& c) {
    auto now = common::Ts(common::Now());
    // Every PRINTING row goes back to QUEUED, due now, with a fixed last_error. The attempt count
    // is kept. Returns the number of rows.
    return c.Exec("UPDATE print_jobs SET status = 'QUEUED', last_error = 'retomado após reinício do agente', "
                  "next_attempt_at = ?, updated_at = ? WHERE status = 'PRINTING'",
                  now, now);
  });
}

common::Result<int64_t> LocalStore::PurgeOldJobs(std::chrono::nanoseconds age) {
  return Write([&](Conn& c) {
    // A cloud order's job stays until its result was reported: the report is read from it.
    return c.Exec("DELETE FROM print_jobs WHERE status IN ('DONE', 'CANCELED') AND updated_at < ? AND NOT EXISTS "
                  "(SELECT 1 FROM remote_jobs r WHERE r.local_id = print_jobs.id AND r.reported = 0)",
                  common::Ts(common::Now() - age));
  });
}

}  // namespace db
