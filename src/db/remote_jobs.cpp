// Print orders received from the cloud and the bookkeeping of their outcome reports.
#include "db/rows.h"
#include "db/store.h"

namespace db {

// Accepts a cloud print order at most once per remote id. A remote id already seen returns an
// empty AcceptedRemoteJob and writes nothing.
common::Result<AcceptedRemoteJob> LocalStore::AcceptRemoteJob(std::string_view remoteID,
                                                              std::string_view participantID, NewJob job) {
  return Write([&](Conn& c) -> common::Result<AcceptedRemoteJob> {
    auto tx = Tx::Begin(c);
    if (!tx) return std::unexpected(tx.error());
    {
      auto st = c.Prepare("SELECT 1 FROM remote_jobs WHERE remote_id = ?", remoteID);
      if (!st) return std::unexpected(st.error());
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      if (*row) return AcceptedRemoteJob{};
    }
    // The same instant stamps the local job and the remote record, so both share one creation
    // time.
    auto now = common::Now();
    // The empty check-in id means the job's print result is not reported to any check-in.
    auto j = InsertJob(c, job, participantID, "", now);
    if (!j) return std::unexpected(j.error());
    auto r = c.Exec("INSERT INTO remote_jobs(remote_id, local_id, kind, created_at) VALUES(?, ?, ?, ?)", remoteID,
                    j->ID, job.Kind, common::Ts(now));
    if (!r) return std::unexpected(r.error());
    if (auto s = tx->Commit(); !s) return std::unexpected(s.error());
    return AcceptedRemoteJob{std::move(*j), true};
  });
}

// Records an order that could not be accepted as FAILED with no local job. DO NOTHING keeps
// whatever was recorded first for that remote id.
common::Status LocalStore::RejectRemoteJob(std::string_view remoteID, std::string_view kind,
                                           std::string_view message) {
  return Write([&](Conn& c) {
    return Done(c.Exec("INSERT INTO remote_jobs(remote_id, kind, result, error, created_at) "
                       "VALUES(?, ?, 'FAILED', ?, ?) ON CONFLICT(remote_id) DO NOTHING",
                       remoteID, kind, message, common::Ts(common::Now())));
  });
}

// Outcomes still to report, oldest first, at most 200 per call. An unreadable creation time
// becomes the zero Time, and a missing progress time stays empty.
common::Result<std::vector<RemoteJob>> LocalStore::PendingRemoteJobs() {
  return Read([&](Conn& c) {
    return Collect<RemoteJob>(
        c.Prepare("SELECT remote_id, local_id, kind, result, error, progress_at, created_at FROM remote_jobs "
                  "WHERE reported = 0 ORDER BY created_at LIMIT 200"),
        [](const Stmt& st) {
          RemoteJob r;
          r.RemoteID = st.Text(0);
          r.LocalID = st.Text(1);
          r.Kind = st.Text(2);
          r.Result = st.Text(3);
          r.Error = st.Text(4);
          r.ProgressAt = ReadTime(st.Text(5));
          r.CreatedAt = ReadTime(st.Text(6)).value_or(Time{});
          return r;
        });
  });
}

common::Status LocalStore::SetRemoteResult(std::string_view remoteID, std::string_view result,
                                           std::string_view message) {
  return Write([&](Conn& c) {
    // Once reported, a result can no longer change.
    return Done(c.Exec("UPDATE remote_jobs SET result = ?, error = ? WHERE remote_id = ? AND reported = 0", result,
                       message, remoteID));
  });
}

common::Status LocalStore::MarkRemoteReported(std::string_view remoteID) {
  return Write([&](Conn& c) { return Done(c.Exec("UPDATE remote_jobs SET reported = 1 WHERE remote_id = ?", remoteID)); });
}

common::Status LocalStore::TouchRemoteProgress(std::string_view remoteID) {
  return Write([&](Conn& c) {
    return Done(c.Exec("UPDATE remote_jobs SET progress_at = ? WHERE remote_id = ?", common::Ts(common::Now()),
                       remoteID));
  });
}

// Deletes only reported records created before now minus `age`, and returns how many rows went.
common::Result<int64_t> LocalStore::PurgeRemoteJobs(std::chrono::nanoseconds age) {
  return Write([&](Conn& c) {
    return c.Exec("DELETE FROM remote_jobs WHERE reported = 1 AND created_at < ?", common::Ts(common::Now() - age));
  });
}

}  // namespace db
