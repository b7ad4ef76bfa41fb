// Check-ins and reprints, and the upload bookkeeping of the pending check-ins.
#include "common/text.h"
#include "db/rows.h"
#include "db/store.h"

namespace db {
namespace {

// Queues one upload row for a check-in or reprint: print status PENDING, unsynced (synced 0) and
// revision 0, so it is listed for upload until an acknowledgement of that revision marks it.
common::Status InsertPendingCheckin(Conn& c, const std::string& id, const ParticipantRecord& p,
                                    std::string_view endpointID, Time at, int64_t reprintCount) {
  return Done(c.Exec("INSERT INTO pending_checkins(id, event_id, participant_id, endpoint_id, checkin_time, "
                     "print_status, synced, reprint_count, rev) VALUES(?, ?, ?, ?, ?, 'PENDING', 0, ?, 0)",
                     id, p.EventID, p.ID, endpointID, common::Ts(at), reprintCount));
}

// The refusal of a second check-in, carrying the participant as stored and its newest job.
common::Error AlreadyCheckedIn(Conn& c, std::string_view id) {
  auto p = GetParticipantIn(c, id);
  if (!p) return p.error();
  auto job = LastJobIn(c, id);
  if (!job) return job.error();
  return common::Error::Typed("participante já realizou check-in", AlreadyCheckedInError{std::move(*p), *job});
}

}  // namespace

// Claims the participant, records the pending row and optionally queues the badge job in one
// transaction; an empty admit function is passed to Write as null.
common::Result<CheckInResult> LocalStore::CheckIn(const ParticipantRecord& p, std::string_view endpointID,
                                                  const NewJob* job, const std::function<common::Status()>& admit) {
  return Write([&](Conn& c) -> common::Result<CheckInResult> {
    // One timestamp serves the participant's checkin_at, the pending row and the job, so all three
    // match exactly.
    const Time now = common::Now();
    auto tx = Tx::Begin(c);
    if (!tx) return common::FailWrap(tx.error(), "erro ao reivindicar check-in");
    // The guarded update is the only guard against a double check-in: of two racing requests
    // exactly one changes the row.
    auto claimed = c.Exec("UPDATE offline_participants SET checked_in = 1, checkin_at = ?, "
                          "updated_at = CURRENT_TIMESTAMP WHERE id = ? AND checked_in = 0",
                          common::Ts(now), p.ID);
    if (!claimed) return common::FailWrap(claimed.error(), "erro ao reivindicar check-in");
    // Zero changed rows means already checked in or no such id; for an unknown id the refusal's
    // participant lookup fails, which the tests show surfaces as ErrNotFound.
    if (*claimed == 0) return common::Fail(AlreadyCheckedIn(c, p.ID));
    CheckInResult result{p, common::NewID("chk"), std::nullopt};
    if (auto s = InsertPendingCheckin(c, result.CheckinID, p, endpointID, now, 0); !s)
      return common::FailWrap(s.error(), "erro ao salvar check-in pendente");
    // A failing job insert returns before Commit, and the failing-badge test shows the claim and
    // pending row are then gone too.
    if (job != nullptr) {
      auto j = InsertJob(c, *job, p.ID, result.CheckinID, now);
      if (!j) return std::unexpected(j.error());
      result.Job = std::move(*j);
    }
    if (auto s = tx->Commit(); !s) return common::FailWrap(s.error(), "erro ao confirmar check-in");
    // The caller's copy is brought in line with the stored row only after the commit has
    // succeeded.
    result.Participant.CheckedIn = true;
    result.Participant.CheckinAt = now;
    return result;
  }, WriteContext{"erro ao reivindicar check-in", "erro ao confirmar check-in"}, WriteMode::kNormal, admit ? &admit : nullptr);
}

// Bumps reprint_count and queues a fresh pending row carrying the new count plus a job tied to
// that row, all in one transaction.
common::Result<PrintJob> LocalStore::Reprint(const ParticipantRecord& p, std::string_view endpointID, NewJob job,
                                             const std::function<common::Status()>& admit) {
  return Write([&](Conn& c) -> common::Result<PrintJob> {
    const Time now = common::Now();
    auto tx = Tx::Begin(c);
    if (!tx) return std::unexpected(tx.error());
    int64_t count = 0;
    std::optional<Time> first;
    {
      auto st = c.Prepare("SELECT checked_in, reprint_count, checkin_at FROM offline_participants WHERE id = ?", p.ID);
      if (!st) return std::unexpected(st.error());
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return common::Fail(ErrNotFound);
      if (st->Int(0) != 1) return common::Fail(ErrNotCheckedIn);
      // The stored count goes up by one: with 1 stored, this reprint writes 2 to both the
      // participant and its new pending row.
      count = st->Int(1) + 1;
      // The pending row reports the first check-in time, falling back to now when checkin_at is
      // NULL or fails to parse.
      if (!st->IsNull(2)) first = ReadTime(st->Text(2));
    }
    if (auto r = c.Exec("UPDATE offline_participants SET reprint_count = ? WHERE id = ?", count, p.ID); !r)
      return std::unexpected(r.error());
    const std::string chk = common::NewID("chk");
    if (auto s = InsertPendingCheckin(c, chk, p, endpointID, first.value_or(now), count); !s)
      return std::unexpected(s.error());
    auto j = InsertJob(c, job, p.ID, chk, now);
    if (!j) return j;
    if (auto s = tx->Commit(); !s) return std::unexpected(s.error());
    return j;
  }, {}, WriteMode::kNormal, admit ? &admit : nullptr);
}

// An empty eventID matches every event through the ?1 = '' test, and a limit of zero or less
// becomes 100.
common::Result<std::vector<PendingCheckin>> LocalStore::PendingCheckinsForEvent(std::string_view eventID, int limit) {
  if (limit <= 0) limit = 100;
  // Check-ins of a participant still waiting as an unsynced registration are held back until it is
  // marked synced; rowid breaks ties between equal created_at values.
  return Read([&](Conn& c) -> common::Result<std::vector<PendingCheckin>> {
    const Time now = common::Now();
    // NOT EXISTS, not NOT IN: a single NULL id among the registrations would hide every row.
    auto rows = Collect<PendingCheckin>(
        c.Prepare("SELECT c.id, c.event_id, c.participant_id, c.endpoint_id, c.checkin_time, c.print_status, "
                  "c.reprint_count, c.rev FROM pending_checkins c WHERE c.synced = 0 AND (?1 = '' OR c.event_id = ?1) "
                  "AND NOT EXISTS (SELECT 1 FROM pending_registrations r WHERE r.id = c.participant_id "
                  "AND r.synced = 0) ORDER BY c.created_at, c.rowid LIMIT ?2",
                  eventID, limit),
        [&](const Stmt& st) {
          PendingCheckin p;
          p.ID = st.Text(0);
          p.EventID = st.Text(1);
          p.ParticipantID = st.Text(2);
          p.EndpointID = st.Text(3);
          // An unreadable checkin_time becomes the time of this read instead of failing the whole
          // list.
          p.CheckinTime = ReadTime(st.Text(4)).value_or(now);
          p.PrintStatus = st.Text(5);
          p.ReprintCount = st.Int(6);
          p.Rev = st.Int(7);
          return p;
        });
    if (!rows) return common::FailWrap(rows.error(), "check-in pendente corrompido");
    return rows;
  });
}

common::Status LocalStore::ApplySyncAcks(const std::vector<SyncAck>& acks) {
  if (acks.empty()) return {};
  return Write([&](Conn& c) -> common::Status {
    auto tx = Tx::Begin(c);
    if (!tx) return std::unexpected(tx.error());
    for (const auto& a : acks) {
      // Only the uploaded revision: a row changed since (its badge printed) goes up again.
      auto r = c.Exec("UPDATE pending_checkins SET synced = ?, sync_error = ? WHERE id = ? AND rev = ? AND synced = 0",
                      a.Status, common::TrimSpace(a.Error), a.ID, a.Rev);
      // A failing statement aborts the batch; an ack with a stale rev, an unknown id or an already
      // synced row matches nothing and is no error.
      if (!r) return std::unexpected(r.error());
    }
    return tx->Commit();
  });
}

// Returns the number of rows reset; raising rev makes a late ack for the rejected revision miss.
// Example: synced 2, rev 1 becomes synced 0, rev 2.
common::Result<int64_t> LocalStore::ResetRejectedCheckins() {
  return Write([&](Conn& c) {
    return c.Exec("UPDATE pending_checkins SET synced = 0, sync_error = '', rev = rev + 1 WHERE synced = 2");
  });
}

}  // namespace db
