#include "installer/legacy_store.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "common/timefmt.h"
#include "db/store.h"
#include "installer/legacy_file.h"
#include "installer/paths.h"
#include "platform/files.h"

namespace installer {
namespace fs = std::filesystem;
using legacy::Connection;
using legacy::OldError;
using legacy::Prepare;

namespace {

// The configuration that comes along: what a pairing writes, without the names of the clouds and
// nodes it trusted (given only by the operator's own pairing or settings on this machine) and
// without the pull's cursors (a first pull is then a full one), and the agent key the kiosk page
// holds. Every other setting says where and how to print or what the screen shows, which a user of
// that profile could have set to their liking.
constexpr std::string_view kCarriedKeys[] = {"token",      "tenant_id",  "event_id",   "endpoint_id",         "event_name",
                                             "totem_name", "totem_kind", "agent_key", "onboarding_completed"};

struct Carried {
  const char* table;
  // Columns left for the store to fill again: the lookup forms of a participant's codes, which
  // the store's opening derives from the codes themselves.
  std::vector<std::string_view> derived;
};

const Carried kCarried[] = {
    {"offline_participants", {"qr_norm", "doc_digits", "email_norm", "phone_digits"}},
    {"participant_aliases", {}},
    {"pending_checkins", {}},
    {"pending_registrations", {}},
    {"print_jobs", {}},
    {"agent_config", {}},
};

constexpr const char* kConfigTable = "agent_config";

// What the new store keeps of the rows copied, in the store's own schema (so a value the old file
// held as text compares as the store's column takes it): check-ins and registrations the cloud has
// not taken yet, and the print jobs still waiting. A badge queued for the default printer waits for
// the new default (the queue moves it there when it starts); every other waiting job is held, the
// last statement, whose count of rows is the count of held jobs. ?1 is now, ?2 the held jobs' reason.
constexpr const char* kKeepOnlyWhatWaits[] = {
    "DELETE FROM pending_checkins WHERE synced <> 0",
    "DELETE FROM pending_registrations WHERE synced <> 0",
    "DELETE FROM print_jobs WHERE status NOT IN ('QUEUED', 'PRINTING', 'FAILED')",
    "UPDATE print_jobs SET status = 'QUEUED', printer = '', attempts = 0, last_error = '', next_attempt_at = ?1, "
    "updated_at = ?1 WHERE status IN ('QUEUED', 'PRINTING') AND for_default = 1 AND kind IN ('CHECKIN', 'REPRINT')",
    "UPDATE print_jobs SET status = 'FAILED', last_error = ?2, updated_at = ?1, "
    "printer = CASE WHEN for_default = 1 THEN '' ELSE printer END "
    "WHERE NOT (status = 'QUEUED' AND for_default = 1 AND kind IN ('CHECKIN', 'REPRINT'))",
};

constexpr const char* kHeldReason =
    "trazido da instalação anterior e não impresso: confira a impressora e mande imprimir de novo, se ainda for preciso";

common::Error NewError(const Connection& c) { return common::Error("não foi possível gravar o banco novo: " + legacy::Message(c)); }

std::string Quoted(std::string_view name) { return fmt::format("\"{}\"", name); }

bool IsCarriedKey(sqlite3_value* key) {
  if (sqlite3_value_type(key) != SQLITE_TEXT) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(key));
  const std::string_view k(text != nullptr ? text : "", static_cast<size_t>(sqlite3_value_bytes(key)));
  return std::find(std::begin(kCarriedKeys), std::end(kCarriedKeys), k) != std::end(kCarriedKeys);
}

// Copies the rows of one table: the columns both files have, the old file's values bound as they are.
common::Status CarryTable(const Connection& old, const Connection& fresh, const Carried& t) {
  auto plain = legacy::IsPlainTable(old, t.table);
  if (!plain) return common::Fail(plain.error());
  if (!*plain) return {};
  auto theirs = legacy::Columns(old, t.table);
  if (!theirs) return common::Fail(common::Error::Wrap(theirs.error(), "banco da versão anterior ilegível"));
  auto ours = legacy::Columns(fresh, t.table);
  if (!ours) return common::Fail(common::Error::Wrap(ours.error(), "não foi possível gravar o banco novo"));
  std::vector<std::string> cols;
  for (const auto& name : *ours) {
    const bool derived = std::any_of(t.derived.begin(), t.derived.end(), [&](auto d) { return common::EqualFoldAscii(d, name); });
    const bool present =
        std::any_of(theirs->begin(), theirs->end(), [&](const auto& n) { return common::EqualFoldAscii(n, name); });
    if (present && !derived) cols.push_back(Quoted(name));
  }
  // agent_config's first column is its key (the store's own schema names it first): a table without
  // both columns is no configuration.
  const bool config = std::string_view(t.table) == kConfigTable;
  if (config && (cols.size() != 2 || cols[0] != Quoted("key")))
    return common::Fail("banco da versão anterior sem a configuração do totem");
  if (cols.empty()) return {};
  std::vector<std::string> marks(cols.size(), "?");
  auto read = Prepare(old, fmt::format("SELECT {} FROM {}", common::Join(cols, ", "), Quoted(t.table)));
  if (!read) return common::Fail(OldError(old));
  auto write = Prepare(fresh, fmt::format("INSERT INTO {} ({}) VALUES ({})", Quoted(t.table), common::Join(cols, ", "),
                                           common::Join(marks, ", ")));
  if (!write) return common::Fail(NewError(fresh));
  int rc;
  while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
    if (config && !IsCarriedKey(sqlite3_column_value(read.get(), 0))) continue;
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
      if (sqlite3_bind_value(write.get(), i + 1, sqlite3_column_value(read.get(), i)) != SQLITE_OK)
        return common::Fail(NewError(fresh));
    }
    if (sqlite3_step(write.get()) != SQLITE_DONE) {
      return common::Failf("a versão anterior tem uma linha de {} que o banco novo recusa: {}", t.table, legacy::Message(fresh));
    }
    sqlite3_reset(write.get());
    sqlite3_clear_bindings(write.get());
  }
  if (rc != SQLITE_DONE) return common::Fail(OldError(old));
  return {};
}

// Keeps only what waits (kKeepOnlyWhatWaits); the number of jobs held.
common::Result<int64_t> KeepOnlyWhatWaits(const Connection& c) {
  const std::string now = common::Ts(common::Now());
  for (const char* sql : kKeepOnlyWhatWaits) {
    auto st = Prepare(c, sql);
    if (!st) return common::Fail(NewError(c));
    if (sqlite3_bind_parameter_count(st.get()) >= 1) sqlite3_bind_text(st.get(), 1, now.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_bind_parameter_count(st.get()) >= 2) sqlite3_bind_text(st.get(), 2, kHeldReason, -1, SQLITE_STATIC);
    if (sqlite3_step(st.get()) != SQLITE_DONE) return common::Fail(NewError(c));
  }
  return sqlite3_changes64(c.get());
}

common::Result<LegacyCarry> Carry(const std::string& oldDb, const std::string& newDb) {
  auto file = legacy::OlderFile::Open(oldDb, platform::DirName(newDb));
  if (!file) return common::Fail(file.error());
  const Connection& old = (*file)->db();
  auto config = legacy::IsPlainTable(old, kConfigTable);
  if (!config) return common::Fail(config.error());
  if (!*config) return common::Fail("banco da versão anterior sem a configuração do totem");

  // The new store, made by the agent's own code: its schema, and only its.
  {
    auto made = db::InitLocalDB(newDb);
    if (!made) return common::Fail(made.error());
    (*made)->Close();
  }
  Connection fresh;
  if (!legacy::Open(newDb, SQLITE_OPEN_READWRITE, fresh) ||
      sqlite3_exec(fresh.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return common::Fail(NewError(fresh));
  for (const auto& t : kCarried) {
    if (auto st = CarryTable(old, fresh, t); !st) return common::Fail(st.error());  // closing the connection rolls back
  }
  auto held = KeepOnlyWhatWaits(fresh);
  if (!held) return common::Fail(held.error());
  if (sqlite3_exec(fresh.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return common::Fail(NewError(fresh));
  fresh.reset();

  // Opened once more as the agent opens it: the lookup forms filled, the pairing read back.
  auto reopened = db::InitLocalDB(newDb);
  if (!reopened) return common::Fail(reopened.error());
  auto token = (*reopened)->GetConfig("token");
  (*reopened)->Close();
  if (!token) return common::Fail(token.error());
  return LegacyCarry{true, *held};
}

}  // namespace

common::Result<LegacyCarry> CarryLegacyStore(const std::string& oldDb, const std::string& newDb) {
  auto carried = Carry(oldDb, newDb);
  if (!carried) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(FsPath(newDb + suffix), ec);
  }
  return carried;
}

}  // namespace installer
