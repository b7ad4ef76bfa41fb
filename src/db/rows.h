#pragma once
// Store internals shared by the operations: column lists, row readers and the few steps that
// several operations run inside their own transactions. Every function here expects the
// caller to hold the store's mutex.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "db/records.h"
#include "db/sqlite.h"

namespace db {

// Reads stored time text; empty, unreadable or out-of-range text is no time.
std::optional<Time> ReadTime(std::string_view text);

// The participant columns every participant read selects, in this order.
#define QUILLORA_PARTICIPANT_COLS                                                                       \
  "id, event_id, name, document, category, qr_code, company, job_title, checked_in, checkin_at, " \
  "reprint_count, custom_fields, email, phone"
ParticipantRecord ScanParticipant(const Stmt& st);
// `ErrNotFound` when no participant has that id.
common::Result<ParticipantRecord> GetParticipantIn(Conn& c, std::string_view id);

// The job columns every job read selects, with the participant's current name.
#define QUILLORA_JOB_SELECT                                                                             \
  "SELECT j.id, j.kind, j.participant_id, COALESCE(p.name, ''), j.checkin_id, j.printer, j.zpl, "      \
  "j.status, j.attempts, j.last_error, j.warning, j.next_attempt_at, j.created_at, j.updated_at, "     \
  "j.printed_at, j.for_default FROM print_jobs j LEFT JOIN offline_participants p ON p.id = j.participant_id "
PrintJob ScanJob(const Stmt& st);
// Inserts a QUEUED job due at `now` (kind "RAW" when empty) and returns it as stored.
common::Result<PrintJob> InsertJob(Conn& c, const NewJob& job, std::string_view participantID,
                                   std::string_view checkinID, Time now);
// `ErrJobNotFound` when no job has that id.
common::Result<PrintJob> GetJobIn(Conn& c, std::string_view id);
common::Result<std::optional<PrintJob>> LastJobIn(Conn& c, std::string_view participantID);
// A job's print result reaches its check-in: new print status, a new revision, and unsynced
// again unless the cloud rejected it.
common::Status SetCheckinPrintStatus(Conn& c, std::string_view checkinID, std::string_view status);

// Turns a row-count result into a plain status.
inline common::Status Done(const common::Result<int64_t>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace db
