// Walk-up registrations: the temporary participant, its upload, and its move to the cloud's id.
#include "db/normalize.h"
#include "db/rows.h"
#include "db/store.h"

namespace db {
namespace {

// The last four values are lookup keys derived from the record: normalised QR code, document
// digits, normalised e-mail and phone digits. Code resolution and RegistrationExists search these
// keys, not the raw columns.
constexpr const char* kInsertParticipant =
    "INSERT INTO offline_participants(id, event_id, name, document, category, qr_code, company, job_title, email, "
    "phone, custom_fields, qr_norm, doc_digits, email_norm, phone_digits, checked_in, checkin_at, reprint_count) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Inserts `p` under `event` with the given check-in state; with `merge`, an existing row of that
// id keeps its data and only gains the check-in state (the larger of the two).
common::Status InsertParticipant(Conn& c, const ParticipantRecord& p, std::string_view event, int64_t checkedIn,
                                 const std::optional<std::string>& checkinAt, int64_t reprints, bool merge) {
  // The merge clause is only added when `merge` is set. That happens only when a confirmed
  // registration moves to the cloud's id. Without it, a clashing row makes the insert fail, and
  // the caller's transaction is never committed.
  std::string sql = kInsertParticipant;
  // Merge example: a manifest row with checked_in 0, checkin_at NULL and reprint_count 2 meets a
  // temporary row with 1, a time and 0. The result is 1, the temporary time and 2, and the
  // manifest row's name and QR code stay.
  if (merge)
    sql += " ON CONFLICT(id) DO UPDATE SET checked_in = MAX(offline_participants.checked_in, excluded.checked_in), "
           "checkin_at = COALESCE(offline_participants.checkin_at, excluded.checkin_at), "
           "reprint_count = MAX(offline_participants.reprint_count, excluded.reprint_count)";
  // The arguments bind in the exact order of the column list; the 18 placeholders and 18 values
  // must stay aligned.
  return Done(c.Exec(sql, p.ID, event, p.Name, p.Document, p.Category, p.QRCode, p.Company, p.JobTitle, p.Email,
                     p.Phone, p.CustomFields, normQR(p.QRCode), digitsOnly(p.Document), normEmail(p.Email),
                     digitsOnly(p.Phone), checkedIn, checkinAt, reprints));
}

// The temporary row's state that must survive the move to the cloud id: its event, the QR code
// printed on its badge, and its check-in and reprint counters.
struct TempRow {
  std::string event, qr;
  int64_t checkedIn = 0, reprints = 0;
  std::optional<std::string> checkinAt;
};

common::Result<TempRow> ReadTemp(Conn& c, std::string_view id) {
  auto st = c.Prepare(
      "SELECT event_id, qr_code, checked_in, checkin_at, reprint_count FROM offline_participants WHERE id = ?", id);
  if (!st) return std::unexpected(st.error());
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return common::Fail(ErrNoRows);
  // The brace order follows the fields (event, qr, checkedIn, reprints, checkinAt), which is why
  // column 4 comes before column 3.
  TempRow t{st->Text(0), st->Text(1), st->Int(2), st->Int(4), std::nullopt};
  // A NULL checkin_at stays nullopt, so the merge's COALESCE can keep an existing row's time.
  if (!st->IsNull(3)) t.checkinAt = st->Text(3);
  return t;
}

// Replaces the temporary participant by `p` under the cloud's id. The temporary row goes first,
// so a cloud that kept the offline QR code does not collide with it.
common::Status MoveToCloudID(Conn& c, std::string_view tempID, const TempRow& t, const ParticipantRecord& p) {
  if (auto r = c.Exec("DELETE FROM offline_participants WHERE id = ?", tempID); !r) return Done(r);
  if (auto s = InsertParticipant(c, p, t.event, t.checkedIn, t.checkinAt, t.reprints, true); !s) return s;
  // Queued check-ins and print jobs are re-pointed so their uploads and job lookups name the cloud
  // id, not the deleted row.
  if (auto r = c.Exec("UPDATE pending_checkins SET participant_id = ? WHERE participant_id = ?", p.ID, tempID); !r)
    return Done(r);
  if (auto r = c.Exec("UPDATE print_jobs SET participant_id = ? WHERE participant_id = ?", p.ID, tempID); !r)
    return Done(r);
  // The badge printed with the temporary QR code keeps working.
  return Done(c.Exec("INSERT INTO participant_aliases(event_id, code, participant_id) VALUES(?, ?, ?) "
                     "ON CONFLICT(event_id, code) DO UPDATE SET participant_id = excluded.participant_id",
                     t.event, normQR(t.qr), p.ID));
}

}  // namespace

// The participant row and its pending upload are written in one transaction. If either insert
// fails, nothing is committed; for example, a second walk-up reusing a QR code leaves neither row.
common::Status LocalStore::CreateRegistration(const ParticipantRecord& p, std::string_view endpointID,
                                              std::string_view payload) {
  return Write([&](Conn& c) -> common::Status {
    auto tx = Tx::Begin(c);
    if (!tx) return std::unexpected(tx.error());
    if (auto s = InsertParticipant(c, p, p.EventID, 0, std::nullopt, 0, false); !s) return s;
    auto r = c.Exec("INSERT INTO pending_registrations(id, event_id, endpoint_id, payload) VALUES(?, ?, ?, ?)", p.ID,
                    p.EventID, endpointID, payload);
    if (!r) return Done(r);
    return tx->Commit();
  });
}

// Only unsynced registrations of this event and endpoint, in insertion order, at most `limit` of
// them.
common::Result<std::vector<PendingRegistration>> LocalStore::PendingRegistrations(std::string_view eventID,
                                                                                  std::string_view endpointID,
                                                                                  int limit) {
  return Read([&](Conn& c) {
    return Collect<PendingRegistration>(
        c.Prepare("SELECT id, event_id, endpoint_id, payload FROM pending_registrations "
                  "WHERE synced = 0 AND event_id = ? AND endpoint_id = ? ORDER BY rowid LIMIT ?",
                  eventID, endpointID, limit),
        [](const Stmt& st) { return PendingRegistration{st.Text(0), st.Text(1), st.Text(2), st.Text(3)}; });
  });
}

// Only an unsynced registration records the error; once confirmed, its error stays cleared.
common::Status LocalStore::RegistrationError(std::string_view id, std::string_view message) {
  return Write([&](Conn& c) {
    return Done(c.Exec("UPDATE pending_registrations SET sync_error = ? WHERE id = ? AND synced = 0", message, id));
  });
}

// ReadTemp fails with ErrNoRows for an unknown temporary id. Then the acknowledgement is checked,
// the row is moved when the cloud chose another id, and the pending registration is marked synced
// with its error cleared, all in one transaction.
common::Status LocalStore::ConfirmRegistration(std::string_view tempID, const ParticipantRecord& p) {
  return Write([&](Conn& c) -> common::Status {
    auto tx = Tx::Begin(c);
    if (!tx) return std::unexpected(tx.error());
    auto t = ReadTemp(c, tempID);
    if (!t) return std::unexpected(t.error());
    // An empty cloud id or another event rejects the acknowledgement before any write, so the
    // pending registration stays unsynced.
    if (p.ID.empty() || p.EventID != t->event) return common::Fail(ErrInvalidAck);
    // When the cloud keeps the temporary id, no row moves and no alias is written; only the synced
    // flag changes.
    if (p.ID != tempID)
      if (auto s = MoveToCloudID(c, tempID, *t, p); !s) return s;
    auto r = c.Exec("UPDATE pending_registrations SET synced = 1, sync_error = '' WHERE id = ?", tempID);
    if (!r) return Done(r);
    return tx->Commit();
  });
}

common::Result<bool> LocalStore::RegistrationExists(std::string_view eventID, std::string_view email,
                                                    std::string_view document) {
  // The values are tested after normalising: blanks or a document without digits take no part,
  // instead of matching every participant whose column is empty.
  const std::string em = normEmail(email);
  const std::string dd = digitsOnly(document);
  return Read([&](Conn& c) -> common::Result<bool> {
    // E-mail is tried before document, and the first hit answers true. Both column names are fixed
    // literals, so only two queries can ever be built.
    for (auto [column, value] : {std::pair{"email_norm", &em}, std::pair{"doc_digits", &dd}}) {
      if (value->empty()) continue;
      auto st = c.Prepare(std::string("SELECT 1 FROM offline_participants WHERE ") + column +
                              " = ? AND +event_id = ? LIMIT 1",
                          *value, eventID);
      if (!st) return std::unexpected(st.error());
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      if (*row) return true;
    }
    return false;
  });
}

// Finds the participant a pending registration created, through the QR code in its JSON payload.
// An unknown id or event gives nullopt.
common::Result<std::optional<ParticipantRecord>> LocalStore::RegistrationParticipant(std::string_view eventID,
                                                                                     std::string_view clientID) {
  auto qr = Read([&](Conn& c) -> common::Result<std::optional<std::string>> {
    auto st = c.Prepare(
        "SELECT json_extract(payload, '$.qr_code') FROM pending_registrations WHERE id = ? AND event_id = ?",
        clientID, eventID);
    if (!st) return std::unexpected(st.error());
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    // A payload without qr_code yields "". Resolving "" then fails with ErrNotFound rather than
    // giving nullopt.
    return st->IsNull(0) ? std::string() : st->Text(0);
  });
  if (!qr) return std::unexpected(qr.error());
  if (!*qr) return std::nullopt;
  // Resolution goes through the same steps as a scan, so after confirmation it also reaches the
  // cloud row through the alias.
  auto p = ResolveParticipantForEvent(eventID, **qr);
  if (!p) return std::unexpected(p.error());
  return std::optional<ParticipantRecord>(std::move(*p));
}

}  // namespace db
