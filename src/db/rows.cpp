/*
 * Reads participant and print-job rows into records, parses stored time text, and performs the job
 * and check-in writes that several store operations share. Every function takes the caller's open
 * Conn, so it runs inside whatever transaction that caller holds. The scanners read columns by
 * position and depend on the column order of QUILLORA_PARTICIPANT_COLS and QUILLORA_JOB_SELECT.
 * The Get and Last helpers prepare those selects and step once. They turn a missing row into
 * ErrNotFound, ErrJobNotFound or an empty optional.
 */
#include "db/rows.h"

#include "common/text.h"
#include "db/errors.h"

namespace db {

std::optional<Time> ReadTime(std::string_view text) {
  // The nanosecond clock spans the years 1678 to 2261; a stored zero time (year 1) or anything
  // outside that span is "no time".
  auto s = common::TrimSpace(text);
  // Text shorter than four characters skips the year check and is left to ParseTS. Otherwise, any
  // non-digit among the first four characters rejects it at once.
  if (s.size() >= 4) {
    int year = 0;
    for (size_t i = 0; i < 4; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      year = year * 10 + (s[i] - '0');
    }
    // A stored zero time reads as year 1 and is rejected here, so it becomes "no time".
    if (year < 1678 || year > 2261) return std::nullopt;
  }
  return common::ParseTS(s);
}

ParticipantRecord ScanParticipant(const Stmt& st) {
  ParticipantRecord p;
  p.ID = st.Text(0);
  p.EventID = st.Text(1);
  p.Name = st.Text(2);
  p.Document = st.Text(3);
  p.Category = st.Text(4);
  p.QRCode = st.Text(5);
  p.Company = st.Text(6);
  p.JobTitle = st.Text(7);
  // Only the value 1 counts as checked in.
  p.CheckedIn = st.Int(8) == 1;
  // A NULL check-in time leaves CheckinAt unset. Stored text still goes through ReadTime and may
  // also end up unset.
  if (!st.IsNull(9)) p.CheckinAt = ReadTime(st.Text(9));
  p.ReprintCount = st.Int(10);
  p.CustomFields = st.Text(11);
  p.Email = st.Text(12);
  p.Phone = st.Text(13);
  return p;
}

common::Result<ParticipantRecord> GetParticipantIn(Conn& c, std::string_view id) {
  auto st = c.Prepare("SELECT " QUILLORA_PARTICIPANT_COLS " FROM offline_participants WHERE id = ?", id);
  if (!st) return std::unexpected(st.error());
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return common::Fail(ErrNotFound);
  return ScanParticipant(*st);
}

PrintJob ScanJob(const Stmt& st) {
  PrintJob j;
  j.ID = st.Text(0);
  j.Kind = st.Text(1);
  j.ParticipantID = st.Text(2);
  j.ParticipantName = st.Text(3);
  j.CheckinID = st.Text(4);
  j.Printer = st.Text(5);
  j.ZPL = st.Text(6);
  j.Status = st.Text(7);
  j.Attempts = st.Int(8);
  j.LastError = st.Text(9);
  j.Warning = st.Text(10);
  // Unreadable required times become the zero Time, while PrintedAt stays optional.
  j.NextAttemptAt = ReadTime(st.Text(11)).value_or(Time{});
  j.CreatedAt = ReadTime(st.Text(12)).value_or(Time{});
  j.UpdatedAt = ReadTime(st.Text(13)).value_or(Time{});
  j.PrintedAt = ReadTime(st.Text(14));
  j.ForDefault = st.Int(15) == 1;
  return j;
}

// Builds the record in memory, stores it and returns it. Attempts start at 0, and the job is due
// at once because its next attempt is `now`.
common::Result<PrintJob> InsertJob(Conn& c, const NewJob& job, std::string_view participantID,
                                   std::string_view checkinID, Time now) {
  PrintJob j;
  j.ID = common::NewID("job");
  j.Kind = job.Kind.empty() ? "RAW" : job.Kind;
  j.ParticipantID = participantID;
  j.CheckinID = checkinID;
  j.Printer = job.Printer;
  j.ZPL = job.ZPL;
  j.ForDefault = job.ForDefault;
  j.Status = "QUEUED";
  j.NextAttemptAt = j.CreatedAt = j.UpdatedAt = now;
  auto at = common::Ts(now);
  auto r = c.Exec("INSERT INTO print_jobs(id, kind, participant_id, checkin_id, printer, zpl, status, attempts, "
                  "next_attempt_at, created_at, updated_at, for_default) VALUES(?, ?, ?, ?, ?, ?, 'QUEUED', 0, ?, ?, ?, ?)",
                  j.ID, j.Kind, j.ParticipantID, j.CheckinID, j.Printer, j.ZPL, at, at, at, j.ForDefault ? 1 : 0);
  if (!r) return std::unexpected(r.error());
  return j;
}

common::Result<PrintJob> GetJobIn(Conn& c, std::string_view id) {
  auto st = c.Prepare(QUILLORA_JOB_SELECT "WHERE j.id = ?", id);
  if (!st) return std::unexpected(st.error());
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return common::Fail(ErrJobNotFound);
  return ScanJob(*st);
}

// Newest job of the participant; rowid breaks ties between jobs created at the same timestamp. No
// job gives an empty optional.
common::Result<std::optional<PrintJob>> LastJobIn(Conn& c, std::string_view participantID) {
  auto st = c.Prepare(QUILLORA_JOB_SELECT "WHERE j.participant_id = ? ORDER BY j.created_at DESC, j.rowid DESC LIMIT 1",
                      participantID);
  if (!st) return std::unexpected(st.error());
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<PrintJob>();
  return std::optional<PrintJob>(ScanJob(*st));
}

common::Status SetCheckinPrintStatus(Conn& c, std::string_view checkinID, std::string_view status) {
  // Jobs without a check-in have nothing to update, so this succeeds without a write.
  if (checkinID.empty()) return {};
  return Done(c.Exec("UPDATE pending_checkins SET print_status = ?, rev = rev + 1, "
                     "synced = CASE WHEN synced = 2 THEN 2 ELSE 0 END WHERE id = ?",
                     status, checkinID));
}

}  // namespace db
