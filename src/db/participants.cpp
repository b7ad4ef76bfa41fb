// Participants known offline: manifest upsert, single reads, deletion, pruning and counters.
#include <fmt/format.h>

#include <unordered_set>

#include "common/heap.h"
#include "common/log.h"
#include "common/log_text.h"
#include "common/text.h"
#include "db/migrate.h"
#include "db/normalize.h"
#include "db/readers.h"
#include "db/rows.h"
#include "db/store.h"
#include "db/writer.h"

namespace db {
namespace {

constexpr const char* kUpsert =
    "INSERT INTO offline_participants(id, event_id, name, document, category, qr_code, company, job_title, "
    "checked_in, checkin_at, custom_fields, qr_norm, doc_digits, email, phone, email_norm, phone_digits, updated_at) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, document = excluded.document, "
    "category = excluded.category, qr_code = excluded.qr_code, company = excluded.company, "
    "job_title = excluded.job_title, custom_fields = excluded.custom_fields, qr_norm = excluded.qr_norm, "
    "doc_digits = excluded.doc_digits, email_norm = excluded.email_norm, phone_digits = excluded.phone_digits, "
    "email = excluded.email, phone = excluded.phone, updated_at = CURRENT_TIMESTAMP, "
    // The cloud never undoes a check-in made here, nor replaces its first time.
    "checked_in = CASE WHEN offline_participants.checked_in = 1 THEN 1 ELSE excluded.checked_in END, "
    "checkin_at = COALESCE(offline_participants.checkin_at, excluded.checkin_at) "
    // A row that comes again as it is stored (the cursors' overlap re-reads the last minutes'
    // changes) is not written: no page, no log frame, and it does not count as changed.
    "WHERE offline_participants.name IS NOT excluded.name OR offline_participants.document IS NOT excluded.document "
    "OR offline_participants.category IS NOT excluded.category OR offline_participants.qr_code IS NOT excluded.qr_code "
    "OR offline_participants.company IS NOT excluded.company "
    "OR offline_participants.job_title IS NOT excluded.job_title "
    "OR offline_participants.custom_fields IS NOT excluded.custom_fields "
    "OR offline_participants.qr_norm IS NOT excluded.qr_norm "
    "OR offline_participants.doc_digits IS NOT excluded.doc_digits "
    "OR offline_participants.email_norm IS NOT excluded.email_norm "
    "OR offline_participants.phone_digits IS NOT excluded.phone_digits "
    "OR offline_participants.email IS NOT excluded.email OR offline_participants.phone IS NOT excluded.phone "
    "OR (offline_participants.checked_in <> 1 AND offline_participants.checked_in IS NOT excluded.checked_in) "
    "OR (offline_participants.checkin_at IS NULL AND excluded.checkin_at IS NOT NULL)";

// Another participant holding `qr` that may give it up: not `id`, not a walk-up registration
// still waiting for upload. "" when none.
common::Result<std::string> QRHolder(Conn& c, const std::string& qr, const std::string& id) {
  auto st = c.Prepare(
      "SELECT p.id FROM offline_participants p WHERE p.qr_code = ? AND p.id <> ? "
      "AND NOT EXISTS (SELECT 1 FROM pending_registrations r WHERE r.id = p.id AND r.synced = 0) LIMIT 1",
      qr, id);
  if (!st) return std::unexpected(st.error());
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  return *row ? st->Text(0) : std::string();
}

common::Status DeleteParticipantAndAliases(Conn& c, const std::string& id) {
  if (auto r = c.Exec("DELETE FROM offline_participants WHERE id = ?", id); !r) return Done(r);
  return Done(c.Exec("DELETE FROM participant_aliases WHERE participant_id = ?", id));
}

common::Result<int64_t> UpsertOne(Conn& c, const ParticipantRecord& p, const std::string& event) {
  std::optional<std::string> at;
  if (p.CheckedIn && p.CheckinAt) at = common::Ts(*p.CheckinAt);
  return c.Exec(kUpsert, p.ID, event, p.Name, p.Document, p.Category, p.QRCode, p.Company, p.JobTitle, p.CheckedIn,
                at, p.CustomFields.empty() ? std::string("{}") : p.CustomFields, normQR(p.QRCode),
                digitsOnly(p.Document), p.Email, p.Phone, normEmail(p.Email), digitsOnly(p.Phone));
}

struct Page {
  UpsertResult result;
  void Refuse(const ParticipantRecord& p, const common::Error& cause) {
    ++result.Failed;
    if (!result.FirstErr) result.FirstErr = common::Error::Wrap(cause, fmt::format("participante {} ({})", p.ID, p.Name));
  }
};

// Lists of ids go to SQLite in runs of at most this many, one statement per run. The
// statements' text depends on the run's length, so they are not cached.
constexpr size_t kRun = 500;

// "?, ?, ..." for the run of `ids` that starts at `start`; its length in `n`.
std::string Marks(const std::vector<std::string>& ids, size_t start, size_t& n) {
  n = std::min(kRun, ids.size() - start);
  std::string marks = "?";
  for (size_t i = 1; i < n; ++i) marks += ", ?";
  return marks;
}

// The participants of the event that nothing waiting for upload protects: no walk-up
// registration and no check-in still unsynced.
#define QUILLORA_UNPROTECTED                                                                  \
  "NOT EXISTS (SELECT 1 FROM pending_registrations r WHERE r.id = p.id AND r.synced = 0) " \
  "AND p.id NOT IN (SELECT participant_id FROM pending_checkins "                           \
  "WHERE synced = 0 AND participant_id IS NOT NULL)"

// The ones of `ids` stored for the event and unprotected now.
common::Result<std::vector<std::string>> Unprotected(Conn& c, std::string_view eventID,
                                                     const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (size_t start = 0, n = 0; start < ids.size(); start += n) {
    auto st = c.PrepareOnce(fmt::format(
        // "+event_id": each id is looked up by its key, never the event's every row per run.
        "SELECT p.id FROM offline_participants p WHERE +p.event_id = ? AND p.id IN ({}) AND " QUILLORA_UNPROTECTED,
        Marks(ids, start, n)));
    if (!st) return std::unexpected(st.error());
    st->Bind(1, eventID);
    for (size_t i = 0; i < n; ++i) st->Bind(static_cast<int>(i + 2), ids[start + i]);
    for (;;) {
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      out.push_back(st->Text(0));
    }
  }
  return out;
}

// Deletes `ids` of the event and their aliases, one statement per table and run.
common::Result<int64_t> DeleteIn(Conn& c, std::string_view eventID, const std::vector<std::string>& ids) {
  int64_t count = 0;
  for (size_t start = 0, n = 0; start < ids.size(); start += n) {
    const std::string marks = Marks(ids, start, n);
    struct Delete {
      const char* sql;
      bool counted;
    };
    for (auto [sql, counted] : {Delete{"DELETE FROM offline_participants WHERE event_id = ? AND id IN ({})", true},
                                Delete{"DELETE FROM participant_aliases WHERE event_id = ? AND participant_id IN ({})",
                                       false}}) {
      auto st = c.PrepareOnce(fmt::format(fmt::runtime(sql), marks));
      if (!st) return std::unexpected(st.error());
      st->Bind(1, eventID);
      for (size_t i = 0; i < n; ++i) st->Bind(static_cast<int>(i + 2), ids[start + i]);
      auto r = st->Exec();
      if (!r) return std::unexpected(r.error());
      if (counted) count += *r;
    }
  }
  return count;
}

// The page's ids, gathered only when a row's QR code turns out to be taken.
class PageIDs {
 public:
  explicit PageIDs(const std::vector<ParticipantRecord>& page) : page_(page) {}
  bool Contains(const std::string& id) {
    if (ids_.empty())
      for (const auto& p : page_) ids_.insert(p.ID);
    return ids_.contains(id);
  }

 private:
  const std::vector<ParticipantRecord>& page_;
  std::unordered_set<std::string> ids_;
};

// Upserts one row. A QR code held by another participant that may give it up (one not in this
// page) moves to this row: the holder goes first. The holder is looked for only once the
// unique code refused the row, so a pull of new codes reads no row twice.
common::Result<int64_t> UpsertClaimingQR(Conn& c, const ParticipantRecord& p, const std::string& event, PageIDs& page) {
  auto r = UpsertOne(c, p, event);
  if (r || !IsConstraintError(r.error()) || !c.InTransaction()) return r;
  auto holder = QRHolder(c, p.QRCode, p.ID);
  if (!holder) return std::unexpected(holder.error());
  if (holder->empty() || page.Contains(*holder)) return r;
  if (auto s = DeleteParticipantAndAliases(c, *holder); !s) return std::unexpected(s.error());
  return UpsertOne(c, p, event);
}

// Writes the rows `first` .. `last - 1` of one manifest page into the transaction open on `c`,
// with no savepoint of its own (see UpsertParticipants for the refusals). A failure leaves the
// rows half written: the caller rolls back.
common::Result<UpsertResult> ApplyRows(Conn& c, std::string_view eventID,
                                       const std::vector<ParticipantRecord>& participants, size_t first,
                                       size_t last) {
  PageIDs inPage(participants);
  Page page;
  for (size_t i = first; i < last; ++i) {
    const ParticipantRecord& p = participants[i];
    const std::string event = p.EventID.empty() ? std::string(eventID) : p.EventID;
    // A blank QR code would make every blank-coded participant the "holder" of the next one.
    if (common::TrimSpace(p.QRCode).empty()) {
      common::Logf("[LocalDB] Participante {} ({}) recusado: código QR vazio.", common::LogQuote(p.ID), p.Name);
      page.Refuse(p, common::Error("código QR vazio"));
      continue;
    }
    auto written = UpsertClaimingQR(c, p, event, inPage);
    if (!written) {
      // Only a refused row is the row's fault; disk full, I/O errors and the like abort the
      // page, which SQLite may already have rolled back.
      if (!IsConstraintError(written.error()) || !c.InTransaction()) return std::unexpected(written.error());
      page.Refuse(p, written.error());
      continue;
    }
    // Counted as written only when the row or one of its aliases changed.
    bool changed = *written > 0;
    for (const auto& alias : p.Aliases) {
      auto r = c.Exec("INSERT INTO participant_aliases(event_id, code, participant_id) VALUES(?, ?, ?) "
                      "ON CONFLICT(event_id, code) DO UPDATE SET participant_id = excluded.participant_id "
                      "WHERE participant_aliases.participant_id IS NOT excluded.participant_id",
                      event, normQR(alias), p.ID);
      if (!r) return std::unexpected(r.error());
      changed = changed || *r > 0;
    }
    if (changed) ++page.result.Applied;
  }
  return page.result;
}

// `f()` in a transaction (a savepoint of the writer's) of its own: kept only when it succeeds.
template <class F>
auto InTx(Conn& c, F f) -> decltype(f()) {
  auto tx = Tx::Begin(c);
  if (!tx) return std::unexpected(tx.error());
  auto r = f();
  if (!r) return r;
  if (auto s = tx->Commit(); !s) return std::unexpected(s.error());
  return r;
}

}  // namespace

common::Result<UpsertResult> LocalStore::UpsertParticipants(std::string_view eventID,
                                                            const std::vector<ParticipantRecord>& participants) {
  return Write([&](Conn& c) {
    return InTx(c, [&] { return ApplyRows(c, eventID, participants, 0, participants.size()); });
  });
}

common::Status LocalStore::BeginPull() {
  // A log the writer starts over keeps its file while the pull runs: cut back, it would grow
  // again at once, and every commit that grows it waits longer for the disk.
  const std::string size = fmt::format("PRAGMA cache_size = -{}; PRAGMA journal_size_limit = -1;", pullCacheKiB_);
  bool dropped = false;
  auto begun = Write(
      [&](Conn& c) -> common::Status {
        if (auto s = c.Script(size.c_str()); !s) return s;
        auto any = c.Prepare("SELECT 1 FROM offline_participants LIMIT 1");
        if (!any) return std::unexpected(any.error());
        auto row = any->Step();
        if (!row) return std::unexpected(row.error());
        // Into a table with no participants (a first pull) the rows go in without the lookup
        // indexes, built once in the pull's last transaction: with random ids every commit
        // would otherwise rewrite most of each index's pages. Meanwhile a look-up by document,
        // e-mail or phone reads the rows pulled so far; a scanned QR code keeps its index.
        // A table with rows gets back whatever index an earlier pull could not rebuild.
        if (*row) return CreateIndexes(c);
        dropped = true;
        return DropDeferredIndexes(c);
      },
      {}, WriteMode::kReset);
  pullDroppedIndexes_ = begun && dropped;
  return begun;
}

common::Result<UpsertResult> LocalStore::UpsertPullPage(std::string_view eventID,
                                                        const std::vector<ParticipantRecord>& participants) {
  // The page goes to the writer in parts: an operation that comes while one is written runs and
  // commits once that part is in, not once the whole page is.
  UpsertResult total;
  size_t first = 0;
  do {
    const size_t last = std::min(participants.size(), first + pullPartRows_);
    auto part = Write([&](Conn& c) { return ApplyRows(c, eventID, participants, first, last); }, {},
                      last < participants.size() ? WriteMode::kDeferredPart : WriteMode::kDeferred);
    if (!part) return part;
    total.Applied += part->Applied;
    total.Failed += part->Failed;
    if (!total.FirstErr) total.FirstErr = std::move(part->FirstErr);
    first = last;
  } while (first < participants.size());
  return total;
}

common::Status LocalStore::FinishPull() {
  // The pull's last pages are committed first; the failure of any commit of its pages is the
  // answer.
  auto settled = Write([](Conn&) -> common::Status { return {}; }, {}, WriteMode::kSettle);
  // The indexes a first pull went without are built now, whether or not its pages are all
  // there, with the pull's cache for their sort, each in a transaction of its own, while no
  // other write waits: one that comes stops the build, which starts over once the writer is
  // idle again, so a check-in never waits for a whole build.
  std::vector<IdleTask> tasks;
  if (pullDroppedIndexes_.exchange(false))
    for (const std::string& create : DeferredIndexes())
      tasks.push_back({.run = [create](Conn& c) { return c.Script(create.c_str()); }, .givesWay = true});
  // Then the pull's pages are clean: the idle agent gives their memory back, and so do the
  // readers that served check-ins meanwhile.
  tasks.push_back({.run = [this](Conn& c) -> common::Status {
    const std::string size =
        fmt::format("PRAGMA cache_size = -{}; PRAGMA journal_size_limit = {};", cacheKiB_, logKeepBytes_);
    auto s = c.Script(size.c_str());
    sqlite3_db_release_memory(c.Handle());
    if (readers_) readers_->ReleaseMemory();
    common::ReturnFreedMemory();
    return s;
  }});
  writer_->WhenIdle(std::move(tasks));
  return settled;
}

common::Result<ParticipantRecord> LocalStore::GetParticipant(std::string_view id) {
  return Read([&](Conn& c) { return GetParticipantIn(c, id); });
}

common::Result<int64_t> LocalStore::DeleteParticipants(std::string_view eventID, const std::vector<std::string>& ids) {
  if (ids.empty()) return 0;
  return Write([&](Conn& c) { return InTx(c, [&] { return DeleteIn(c, eventID, ids); }); });
}

common::Result<int64_t> LocalStore::PruneParticipantsExcept(std::string_view eventID,
                                                            const std::unordered_set<std::string>& keep) {
  // Every stored id, read beside the writer from the id index alone: after a full pull nearly
  // all of them are kept. Only the others are looked at again, in the writer's transaction, so
  // a check-in or a registration made since stays protected; a row stored since the read is
  // not removed (the next full pull sees it).
  auto others = Read([&](Conn& c) -> common::Result<std::vector<std::string>> {
    auto st = c.Prepare("SELECT id FROM offline_participants");
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> out;
    for (;;) {
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return out;
      if (std::string id = st->Text(0); !keep.contains(id)) out.push_back(std::move(id));
    }
  });
  if (!others) return std::unexpected(others.error());
  if (others->empty()) return 0;
  return Write([&](Conn& c) {
    return InTx(c, [&]() -> common::Result<int64_t> {
      auto ids = Unprotected(c, eventID, *others);
      if (!ids) return std::unexpected(ids.error());
      return DeleteIn(c, eventID, *ids);
    });
  });
}

common::Result<Stats> LocalStore::GetStats() {
  return Read([&](Conn& c) -> common::Result<Stats> {
    auto st = c.Prepare(
        "SELECT (SELECT count(*) FROM offline_participants), "
        "(SELECT count(*) FROM offline_participants WHERE checked_in = 1), "
        "(SELECT count(*) FROM pending_registrations WHERE synced = 0), "
        "(SELECT count(*) FROM pending_registrations WHERE synced = 0 AND sync_error <> ''), "
        "(SELECT count(*) FROM pending_checkins WHERE synced = 0), "
        "(SELECT count(*) FROM pending_checkins WHERE synced = 2), "
        "(SELECT count(*) FROM print_jobs WHERE status = 'QUEUED'), "
        "(SELECT count(*) FROM print_jobs WHERE status = 'PRINTING'), "
        "(SELECT count(*) FROM print_jobs WHERE status = 'FAILED')");
    if (!st) return std::unexpected(st.error());
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    Stats s;
    int64_t* fields[] = {&s.TotalParticipants, &s.TotalCheckedIn, &s.PendingRegistrations,
                         &s.RegistrationErrors, &s.PendingSync,    &s.SyncRejected,
                         &s.JobsQueued,         &s.JobsPrinting,   &s.JobsFailed};
    if (*row)
      for (int i = 0; i < 9; ++i) *fields[i] = st->Int(i);
    return s;
  });
}

}  // namespace db
