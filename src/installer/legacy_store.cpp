#include "installer/legacy_store.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include <fmt/format.h>

#include "common/text.h"
#include "db/store.h"
#include "installer/paths.h"
#include "platform/file_ops.h"
#include "platform/files.h"

namespace installer {
namespace fs = std::filesystem;

namespace {

// Which clouds and nodes the agent trusts with its token: given only by the operator's own pairing
// or settings on this machine, never by a file a user could write.
constexpr std::string_view kTrustKeys[] = {"paired_cloud_url", "paired_edge_url", "pop_list", "central_url"};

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
    {"remote_jobs", {}},
    {"agent_config", {}},
};

constexpr const char* kConfigTable = "agent_config";

// A connection closed, and a statement finalized, with its owner.
struct CloseConnection {
  void operator()(sqlite3* h) const { sqlite3_close(h); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

std::string Message(const Connection& c) { return c ? sqlite3_errmsg(c.get()) : "sem memória"; }

// Opens `path` with `flags` into `c` (which holds the handle, for its message, also on failure).
bool Open(const std::string& path, int flags, Connection& c) {
  sqlite3* h = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &h, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  c.reset(h);
  return rc == SQLITE_OK;
}

// The statement, or none when `sql` does not compile.
Statement Prepare(const Connection& c, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(c.get(), sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return nullptr;
  }
  return Statement(s);
}

common::Error OldError(const Connection& c) { return common::Error("banco da versão anterior ilegível: " + Message(c)); }
common::Error NewError(const Connection& c) { return common::Error("não foi possível gravar o banco novo: " + Message(c)); }

std::string Quoted(std::string_view name) { return fmt::format("\"{}\"", name); }

// The old file, read-only: nothing written there, none of its triggers or views run, and no
// function its schema names that is not harmless.
common::Status OpenOld(const std::string& path, Connection& c) {
  if (!Open(path, SQLITE_OPEN_READONLY, c)) return common::Fail(OldError(c));
  for (int option : {SQLITE_DBCONFIG_ENABLE_TRIGGER, SQLITE_DBCONFIG_ENABLE_VIEW, SQLITE_DBCONFIG_TRUSTED_SCHEMA,
                     SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION}) {
    if (sqlite3_db_config(c.get(), option, 0, nullptr) != SQLITE_OK) return common::Fail(OldError(c));
  }
  if (sqlite3_db_config(c.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK) return common::Fail(OldError(c));
  auto check = Prepare(c, "PRAGMA quick_check");
  if (!check) return common::Fail(OldError(c));
  const int rc = sqlite3_step(check.get());
  if (rc != SQLITE_ROW) return common::Fail(OldError(c));
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  if (verdict == nullptr || std::string_view(verdict) != "ok")
    return common::Failf("banco da versão anterior danificado: {}", verdict != nullptr ? verdict : "?");
  return {};
}

// The column names of `table` in `c` (a name from kCarried, never outside input).
common::Result<std::vector<std::string>> Columns(const Connection& c, const char* table) {
  auto st = Prepare(c, fmt::format("PRAGMA table_info({})", Quoted(table)));
  if (!st) return common::Fail(common::Error(Message(c)));
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
    if (name != nullptr) names.emplace_back(name);
  }
  if (rc != SQLITE_DONE) return common::Fail(common::Error(Message(c)));
  return names;
}

// Whether the old file has `table` as a plain table (not a view, not a virtual table).
common::Result<bool> IsPlainTable(const Connection& old, const char* table) {
  auto st = Prepare(old, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
  if (!st) return common::Fail(OldError(old));
  sqlite3_bind_text(st.get(), 1, table, -1, SQLITE_STATIC);
  bool plain = false;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    plain = sql != nullptr && !common::StartsWith(common::AsciiLower(sql), "create virtual");
  }
  if (rc != SQLITE_DONE) return common::Fail(OldError(old));
  return plain;
}

bool IsTrustKey(sqlite3_value* key) {
  if (sqlite3_value_type(key) != SQLITE_TEXT) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(key));
  const std::string_view k(text != nullptr ? text : "", static_cast<size_t>(sqlite3_value_bytes(key)));
  return std::find(std::begin(kTrustKeys), std::end(kTrustKeys), k) != std::end(kTrustKeys);
}

// Copies the rows of one table: the columns both files have, the old file's values bound as they are.
common::Status CarryTable(const Connection& old, const Connection& fresh, const Carried& t) {
  auto plain = IsPlainTable(old, t.table);
  if (!plain) return common::Fail(plain.error());
  if (!*plain) return {};
  auto theirs = Columns(old, t.table);
  if (!theirs) return common::Fail(common::Error::Wrap(theirs.error(), "banco da versão anterior ilegível"));
  auto ours = Columns(fresh, t.table);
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
    if (config && IsTrustKey(sqlite3_column_value(read.get(), 0))) continue;
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
      if (sqlite3_bind_value(write.get(), i + 1, sqlite3_column_value(read.get(), i)) != SQLITE_OK)
        return common::Fail(NewError(fresh));
    }
    if (sqlite3_step(write.get()) != SQLITE_DONE) {
      return common::Failf("a versão anterior tem uma linha de {} que o banco novo recusa: {}", t.table, Message(fresh));
    }
    sqlite3_reset(write.get());
    sqlite3_clear_bindings(write.get());
  }
  if (rc != SQLITE_DONE) return common::Fail(OldError(old));
  return {};
}

// Copies the old file (and its log, whose commits may not be in the file yet) into `dir`, refusing
// links; the copy's path.
common::Result<std::string> Stage(const std::string& oldDb, const std::string& dir) {
  const std::string copy = platform::JoinPath(dir, "quillora_agent.db");
  for (const char* suffix : {"", "-wal"}) {
    const std::string from = oldDb + suffix;
    std::error_code ec;
    if (*suffix != '\0' && fs::symlink_status(FsPath(from), ec).type() == fs::file_type::not_found) continue;
    std::string bytes;
    if (platform::ReadWholeFile(from, bytes, platform::Links::kRefuse)) return common::Failf("não foi possível ler {}", from);
    if (auto written = platform::WritePrivateFile(copy + suffix, bytes)) return common::Fail(common::SystemError(written));
  }
  return copy;
}

common::Status Carry(const std::string& oldDb, const std::string& newDb, const std::string& stage) {
  auto copy = Stage(oldDb, stage);
  if (!copy) return common::Fail(copy.error());
  Connection old;
  if (auto st = OpenOld(*copy, old); !st) return st;
  auto config = IsPlainTable(old, kConfigTable);
  if (!config) return common::Fail(config.error());
  if (!*config) return common::Fail("banco da versão anterior sem a configuração do totem");

  // The new store, made by the agent's own code: its schema, and only its.
  {
    auto made = db::InitLocalDB(newDb);
    if (!made) return common::Fail(made.error());
    (*made)->Close();
  }
  Connection fresh;
  if (!Open(newDb, SQLITE_OPEN_READWRITE, fresh) ||
      sqlite3_exec(fresh.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return common::Fail(NewError(fresh));
  for (const auto& t : kCarried) {
    if (auto st = CarryTable(old, fresh, t); !st) return st;  // closing the connection rolls back
  }
  if (sqlite3_exec(fresh.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return common::Fail(NewError(fresh));
  fresh.reset();

  // Opened once more as the agent opens it: the lookup forms filled, the pairing read back.
  auto reopened = db::InitLocalDB(newDb);
  if (!reopened) return common::Fail(reopened.error());
  auto token = (*reopened)->GetConfig("token");
  (*reopened)->Close();
  if (!token) return common::Fail(token.error());
  return {};
}

}  // namespace

common::Status CarryLegacyStore(const std::string& oldDb, const std::string& newDb) {
  auto stage = platform::MakePrivateFolder(platform::DirName(newDb), ".versao-anterior-");
  if (!stage) return common::Fail(stage.error());
  auto st = Carry(oldDb, newDb, *stage);
  (void)platform::RemoveAllChecked(*stage);
  if (!st) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(FsPath(newDb + suffix), ec);
  }
  return st;
}

}  // namespace installer
