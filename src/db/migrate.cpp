/*
 * Brings a store file of any earlier shape up to the current schema: Migrate creates missing
 * tables, adds later columns, builds the indexes and the remote job table, checks every column the
 * store reads, then fills the normalized lookup columns of old rows. Each step tests first or uses
 * IF NOT EXISTS, so a rerun on a current file changes nothing. Indexes marked deferred can be
 * dropped before a bulk load and recreated afterwards from DeferredIndexes.
 */
#include "db/migrate.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "db/normalize.h"
#include "db/sqlite.h"

namespace db {
namespace {

// The tables with their first columns, each created only if missing, in this order.
constexpr const char* kTables = R"sql(
CREATE TABLE IF NOT EXISTS offline_participants (
  id TEXT PRIMARY KEY,
  event_id TEXT NOT NULL,
  name TEXT NOT NULL,
  document TEXT NOT NULL,
  category TEXT NOT NULL,
  qr_code TEXT NOT NULL UNIQUE,
  checked_in INTEGER NOT NULL DEFAULT 0,
  checkin_at DATETIME,
  custom_fields TEXT DEFAULT '{}',
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS pending_checkins (
  id TEXT PRIMARY KEY,
  event_id TEXT NOT NULL,
  participant_id TEXT NOT NULL,
  endpoint_id TEXT NOT NULL,
  checkin_time DATETIME NOT NULL,
  print_status TEXT NOT NULL DEFAULT 'PENDING',
  synced INTEGER NOT NULL DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS pending_registrations (
  id TEXT PRIMARY KEY,
  event_id TEXT NOT NULL,
  endpoint_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  synced INTEGER NOT NULL DEFAULT 0,
  sync_error TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS participant_aliases (
  event_id TEXT NOT NULL,
  code TEXT NOT NULL,
  participant_id TEXT NOT NULL,
  PRIMARY KEY (event_id, code)
);
CREATE TABLE IF NOT EXISTS agent_config (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS print_jobs (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  participant_id TEXT NOT NULL DEFAULT '',
  checkin_id TEXT NOT NULL DEFAULT '',
  printer TEXT NOT NULL DEFAULT '',
  zpl TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'QUEUED',
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '',
  warning TEXT NOT NULL DEFAULT '',
  next_attempt_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  printed_at TEXT NOT NULL DEFAULT ''
);
)sql";

// One column added to an existing table; ALTER TABLE runs only when table_info does not already
// list it.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};

// Columns added after the first release, in the order they are added.
constexpr AddedColumn kAddedColumns[] = {
    {"offline_participants", "company", "TEXT NOT NULL DEFAULT ''"},
    {"offline_participants", "job_title", "TEXT NOT NULL DEFAULT ''"},
    {"offline_participants", "reprint_count", "INTEGER NOT NULL DEFAULT 0"},
    {"offline_participants", "qr_norm", "TEXT NOT NULL DEFAULT ''"},
    {"offline_participants", "doc_digits", "TEXT NOT NULL DEFAULT ''"},
    {"offline_participants", "email", "TEXT NOT NULL DEFAULT ''"},
    {"offline_participants", "phone", "TEXT NOT NULL DEFAULT ''"},
    {"offline_participants", "email_norm", "TEXT NOT NULL DEFAULT ''"},
    {"offline_participants", "phone_digits", "TEXT NOT NULL DEFAULT ''"},
    {"pending_checkins", "reprint_count", "INTEGER NOT NULL DEFAULT 0"},
    {"pending_checkins", "sync_error", "TEXT NOT NULL DEFAULT ''"},
    {"pending_checkins", "rev", "INTEGER NOT NULL DEFAULT 0"},
    // Rows from before it are taken as addressed to their printer: they never move by themselves.
    {"print_jobs", "for_default", "INTEGER NOT NULL DEFAULT 0"},
};

// The lookup indexes, created in this order. idx_alias_code serves the alias step of code
// resolution, which otherwise scans every alias for each scan. `deferred`: one a first pull
// builds only once its rows are in.
struct Index {
  const char* name;
  const char* create;
  // True for indexes a first pull drops and rebuilds after its rows are in; idx_part_qrnorm and
  // the check-in, job and alias indexes are never deferred.
  bool deferred;
};
// CreateIndexes runs these in this order; IF NOT EXISTS makes a rerun skip those already built.
constexpr Index kIndexes[] = {
    {"idx_part_event", "CREATE INDEX IF NOT EXISTS idx_part_event ON offline_participants(event_id)", true},
    {"idx_part_doc", "CREATE INDEX IF NOT EXISTS idx_part_doc ON offline_participants(document)", true},
    {"idx_part_qrnorm", "CREATE INDEX IF NOT EXISTS idx_part_qrnorm ON offline_participants(qr_norm)", false},
    {"idx_part_digits", "CREATE INDEX IF NOT EXISTS idx_part_digits ON offline_participants(doc_digits)", true},
    {"idx_part_email", "CREATE INDEX IF NOT EXISTS idx_part_email ON offline_participants(email_norm)", true},
    {"idx_part_phone", "CREATE INDEX IF NOT EXISTS idx_part_phone ON offline_participants(phone_digits)", true},
    {"idx_part_checked_in", "CREATE INDEX IF NOT EXISTS idx_part_checked_in ON offline_participants(checked_in)", true},
    {"idx_chk_synced", "CREATE INDEX IF NOT EXISTS idx_chk_synced ON pending_checkins(synced)", false},
    {"idx_jobs_status", "CREATE INDEX IF NOT EXISTS idx_jobs_status ON print_jobs(status, printer, next_attempt_at)",
     false},
    {"idx_jobs_participant", "CREATE INDEX IF NOT EXISTS idx_jobs_participant ON print_jobs(participant_id)", false},
    {"idx_alias_code", "CREATE INDEX IF NOT EXISTS idx_alias_code ON participant_aliases(code)", false},
};

// Created after the added columns and indexes, with its own index; CheckColumns verifies its
// columns like the rest.
constexpr const char* kRemoteJobs = R"sql(
CREATE TABLE IF NOT EXISTS remote_jobs (
  remote_id TEXT PRIMARY KEY,
  local_id TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT '',
  result TEXT NOT NULL DEFAULT '',
  error TEXT NOT NULL DEFAULT '',
  reported INTEGER NOT NULL DEFAULT 0,
  progress_at TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_remote_jobs_pending ON remote_jobs(reported, created_at);
)sql";

// Column names of `table` (from a fixed list, never outside input).
common::Result<std::vector<std::string>> Columns(Conn& c, std::string_view table) {
  auto st = c.Prepare(fmt::format("PRAGMA table_info({})", table));
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> names;
  for (;;) {
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    names.push_back(st->Text(1));
  }
  return names;
}

bool HasColumn(const std::vector<std::string>& names, std::string_view column) {
  // SQLite column names ignore ASCII case: a "Company" column is the column company.
  for (const auto& n : names)
    if (common::EqualFoldAscii(n, column)) return true;
  return false;
}

// Skipping a present column lets a rerun pass instead of failing on ALTER TABLE's duplicate column
// error.
common::Status AddColumnIfMissing(Conn& c, const AddedColumn& col) {
  auto names = Columns(c, col.table);
  if (!names) return std::unexpected(names.error());
  if (HasColumn(*names, col.column)) return {};
  auto sql = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", col.table, col.column, col.definition);
  // Table, column and definition come only from kAddedColumns.
  return c.Script(sql.c_str());
}

// Every column the store reads must exist, whatever state the file was in.
common::Status CheckColumns(Conn& c) {
  struct Want {
    const char* table;
    std::vector<const char*> columns;
  };
  const Want wants[] = {
      {"offline_participants",
       {"id", "event_id", "name", "document", "category", "qr_code", "checked_in", "checkin_at", "custom_fields",
        "updated_at"}},
      {"pending_checkins",
       {"id", "event_id", "participant_id", "endpoint_id", "checkin_time", "print_status", "synced", "created_at"}},
      {"pending_registrations", {"id", "event_id", "endpoint_id", "payload", "synced", "sync_error"}},
      {"participant_aliases", {"event_id", "code", "participant_id"}},
      {"agent_config", {"key", "value"}},
      {"print_jobs",
       {"id", "kind", "participant_id", "checkin_id", "printer", "zpl", "status", "attempts", "last_error", "warning",
        "next_attempt_at", "created_at", "updated_at", "printed_at"}},
      {"remote_jobs",
       {"remote_id", "local_id", "kind", "result", "error", "reported", "progress_at", "created_at"}},
  };
  // A missing table gives table_info no rows, so it is reported as its first wanted column
  // missing.
  auto check = [&](std::string_view table, std::string_view column) -> common::Status {
    auto names = Columns(c, table);
    if (!names) return std::unexpected(names.error());
    if (!HasColumn(*names, column)) return common::Failf("coluna {}.{} ausente", table, column);
    return {};
  };
  // Base columns are checked first, then every added column, stopping at the first one missing.
  for (const auto& w : wants)
    for (const char* col : w.columns)
      if (auto s = check(w.table, col); !s) return s;
  for (const auto& col : kAddedColumns)
    if (auto s = check(col.table, col.column); !s) return s;
  return {};
}

// Fills the lookup columns of rows written before they existed. Only rows whose values actually
// change are rewritten, so a current file is left as it is.
common::Status BackfillNormalized(Conn& c) {
  struct Fix {
    std::string id, qr, doc, email, phone;
  };
  std::vector<Fix> fixes;
  {
    // Candidates are rows with an empty qr_norm, email_norm or phone_digits; a row with a blank
    // email or phone keeps matching, so the comparison below drops rows already correct.
    auto st = c.Prepare(
        "SELECT id, qr_code, document, email, phone, qr_norm, doc_digits, email_norm, phone_digits "
        "FROM offline_participants WHERE qr_norm = '' OR email_norm = '' OR phone_digits = ''");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      Fix f{st->Text(0), normQR(st->Text(1)), digitsOnly(st->Text(2)), normEmail(st->Text(3)),
            digitsOnly(st->Text(4))};
      // Example: a row with blank email and phone and a filled qr_norm recomputes identical values
      // and is skipped, so an up-to-date file opens no transaction.
      if (f.qr != st->Text(5) || f.doc != st->Text(6) || f.email != st->Text(7) || f.phone != st->Text(8))
        fixes.push_back(std::move(f));
    }
  }
  if (fixes.empty()) return {};
  // Reading has finished before the updates start, and all fixes go in one transaction committed
  // at the end.
  auto tx = Tx::Begin(c);
  if (!tx) return std::unexpected(tx.error());
  for (const auto& f : fixes) {
    auto r = c.Exec("UPDATE offline_participants SET qr_norm = ?, doc_digits = ?, email_norm = ?, phone_digits = ? "
                    "WHERE id = ?",
                    f.qr, f.doc, f.email, f.phone, f.id);
    if (!r) return std::unexpected(r.error());
  }
  return tx->Commit();
}

}  // namespace

// Stops at the first failing statement, leaving the later indexes uncreated.
common::Status CreateIndexes(Conn& c) {
  for (const auto& index : kIndexes)
    if (auto s = c.Script(index.create); !s) return s;
  return {};
}

// Returns the CREATE statements of the deferred indexes in table order, for rebuilding them after
// a bulk load.
std::vector<std::string> DeferredIndexes() {
  std::vector<std::string> out;
  for (const auto& index : kIndexes)
    if (index.deferred) out.emplace_back(index.create);
  return out;
}

// DROP INDEX IF EXISTS succeeds whether or not each index was built.
common::Status DropDeferredIndexes(Conn& c) {
  for (const auto& index : kIndexes) {
    if (!index.deferred) continue;
    const std::string drop = fmt::format("DROP INDEX IF EXISTS {}", index.name);
    if (auto s = c.Script(drop.c_str()); !s) return s;
  }
  return {};
}

common::Status Migrate(Conn& c) {
  // Tables come first because the added columns and indexes below need them to exist.
  if (auto s = c.Script(kTables); !s) return s;
  for (const auto& col : kAddedColumns)
    if (auto s = AddColumnIfMissing(c, col); !s) return s;
  // Also rebuilds the indexes that a first pull stopped by a crash left missing.
  if (auto s = CreateIndexes(c); !s) return s;
  // Must run before CheckColumns, which also requires the remote_jobs columns.
  if (auto s = c.Script(kRemoteJobs); !s) return s;
  // Verification runs after all additions, so a column still missing here means a shape the steps
  // could not fix, and Migrate returns that error without backfilling.
  if (auto s = CheckColumns(c); !s) return s;
  // The backfill comes last because the lookup columns it writes are added above.
  return BackfillNormalized(c);
}

}  // namespace db
