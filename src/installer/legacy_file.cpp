/*
 * Copies an older store and its log into a private folder and opens the copy read-only, and
 * provides SQLite helpers shared by its readers. OlderFile::Open makes the folder, Stage copies
 * the files through CopyBounded, and OpenOld configures the connection and runs a quick check
 * before anything is read. The destructor closes the connection before it removes the folder.
 * Open, Prepare, Columns and IsPlainTable wrap SQLite calls with this program's error texts.
 */
#include "installer/legacy_file.h"

#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "common/text.h"
#include "installer/paths.h"
#include "platform/file_ops.h"
#include "platform/files.h"

namespace installer::legacy {
namespace fs = std::filesystem;

namespace {

// Used only for the message: kFileLimit / kMiB gives 1024.
constexpr int64_t kMiB = int64_t{1} << 20;

std::string Quoted(std::string_view name) { return fmt::format("\"{}\"", name); }

common::Error TooLarge(const std::string& path) {
  return common::Error(fmt::format("banco da versão anterior grande demais: {} passa de {} MiB, o máximo que a instalação aproveita",
                                   path, kFileLimit / kMiB));
}

// Copies `from` (never through a link) into a new private file `to`, refusing a file over the
// bound before reading it, and one that grows past it while it is read.
common::Status CopyBounded(const std::string& from, const std::string& to) {
  platform::File in, out;
  int64_t size = 0;
  // The File calls return a nonzero error on failure; the size is checked before any byte is read.
  if (in.OpenRead(from, platform::Links::kRefuse) || in.Size(size)) return common::Failf("não foi possível ler {}", from);
  if (size > kFileLimit) return common::Fail(TooLarge(from));
  // kFail stops an existing file from being overwritten; the copy is readable by its owner only.
  if (auto ec = out.OpenWrite(to, platform::IfExists::kFail, platform::FileAccess::kOwner, platform::Links::kRefuse))
    return common::Fail(common::SystemError(ec));
  char buf[1 << 16];
  for (int64_t copied = 0;;) {
    size_t got = 0;
    if (in.Read(buf, sizeof buf, got)) return common::Failf("não foi possível ler {}", from);
    if (got == 0) break;
    copied += static_cast<int64_t>(got);
    // The loop counts what it really reads, so a file reported under the bound that grows past it
    // while it is copied still fails.
    if (copied > kFileLimit) return common::Fail(TooLarge(from));
    if (auto ec = out.Write(std::string_view(buf, got))) return common::Fail(common::SystemError(ec));
  }
  if (auto ec = out.Close()) return common::Fail(common::SystemError(ec));
  return {};
}

// Copies the old file (and its log, whose commits may not be in the file yet) into `dir`; the
// copy's path.
common::Result<std::string> Stage(const std::string& oldDb, const std::string& dir) {
  const std::string copy = platform::JoinPath(dir, "quillora_agent.db");
  // The main file is always copied, and a missing one fails in CopyBounded; the log is copied only
  // when something is at its path.
  for (const char* suffix : {"", "-wal"}) {
    const std::string from = oldDb + suffix;
    std::error_code ec;
    // Only a truly absent log is skipped; a link there reaches CopyBounded, which refuses it.
    if (*suffix != '\0' && fs::symlink_status(FsPath(from), ec).type() == fs::file_type::not_found) continue;
    if (auto st = CopyBounded(from, copy + suffix); !st) return common::Fail(st.error());
  }
  return copy;
}

// The copy, read-only: nothing written there, none of its triggers or views run, and no function
// its schema names that is not harmless.
common::Status OpenOld(const std::string& path, Connection& c) {
  if (!Open(path, SQLITE_OPEN_READONLY, c)) return common::Fail(OldError(c));
  // Any option that cannot be switched off aborts the open rather than reading with it on.
  for (int option : {SQLITE_DBCONFIG_ENABLE_TRIGGER, SQLITE_DBCONFIG_ENABLE_VIEW, SQLITE_DBCONFIG_TRUSTED_SCHEMA,
                     SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION}) {
    if (sqlite3_db_config(c.get(), option, 0, nullptr) != SQLITE_OK) return common::Fail(OldError(c));
  }
  if (sqlite3_db_config(c.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK) return common::Fail(OldError(c));
  // quick_check yields the single row "ok" when the file is sound; otherwise its first row
  // describes a problem, which becomes the error text.
  auto check = Prepare(c, "PRAGMA quick_check");
  if (!check) return common::Fail(OldError(c));
  const int rc = sqlite3_step(check.get());
  if (rc != SQLITE_ROW) return common::Fail(OldError(c));
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  if (verdict == nullptr || std::string_view(verdict) != "ok")
    return common::Failf("banco da versão anterior danificado: {}", verdict != nullptr ? verdict : "?");
  return {};
}

}  // namespace

// A null handle means sqlite3_open_v2 could not allocate its connection object, so there is no
// message to read.
std::string Message(const Connection& c) { return c ? sqlite3_errmsg(c.get()) : "sem memória"; }

bool Open(const std::string& path, int flags, Connection& c) {
  sqlite3* h = nullptr;
  // SQLITE_OPEN_NOFOLLOW is added to every caller's flags.
  const int rc = sqlite3_open_v2(path.c_str(), &h, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  // The handle is kept even on failure so that Message can read its error text.
  c.reset(h);
  return rc == SQLITE_OK;
}

Statement Prepare(const Connection& c, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(c.get(), sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return nullptr;
  }
  return Statement(s);
}

common::Error OldError(const Connection& c) { return common::Error("banco da versão anterior ilegível: " + Message(c)); }

common::Result<std::vector<std::string>> Columns(const Connection& c, const char* table) {
  auto st = Prepare(c, fmt::format("PRAGMA table_info({})", Quoted(table)));
  if (!st) return common::Fail(common::Error(Message(c)));
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    // Column 1 of table_info is the column's name.
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
    if (name != nullptr) names.emplace_back(name);
  }
  // A step that ends in an error, not SQLITE_DONE, fails the whole listing.
  if (rc != SQLITE_DONE) return common::Fail(common::Error(Message(c)));
  return names;
}

common::Result<bool> IsPlainTable(const Connection& old, const char* table) {
  // type = 'table' leaves out views; a virtual table is also of type 'table', so its CREATE text
  // is checked below.
  auto st = Prepare(old, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
  if (!st) return common::Fail(OldError(old));
  sqlite3_bind_text(st.get(), 1, table, -1, SQLITE_STATIC);
  bool plain = false;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    // No matching row leaves the result false.
    plain = sql != nullptr && !common::StartsWith(common::AsciiLower(sql), "create virtual");
  }
  if (rc != SQLITE_DONE) return common::Fail(OldError(old));
  return plain;
}

common::Result<std::unique_ptr<OlderFile>> OlderFile::Open(const std::string& oldDb, const std::string& parent) {
  auto dir = platform::MakePrivateFolder(parent, ".versao-anterior-");
  if (!dir) return common::Fail(dir.error());
  // The object exists before staging, so any later failure destroys it and removes the folder with
  // whatever was copied.
  std::unique_ptr<OlderFile> file(new OlderFile(*dir));
  auto copy = Stage(oldDb, *dir);
  if (!copy) return common::Fail(copy.error());
  if (auto st = OpenOld(*copy, file->db_); !st) return common::Fail(st.error());
  return file;
}

OlderFile::~OlderFile() {
  // The connection is closed first so the copied files are no longer held open when the folder is
  // removed.
  db_.reset();
  (void)platform::RemoveAllChecked(dir_);
}

}  // namespace installer::legacy
