#include "db/sqlite.h"

#include <algorithm>
#include <thread>

#include "db/errors.h"
#include "db/wait_bound.h"

namespace db {

common::Error SqlError(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // sqlite3_errmsg describes the last failure of the connection; when rc came from elsewhere
  // (a finished statement) the generic text of the code is the honest one.
  if (db != nullptr && (sqlite3_extended_errcode(db) & 0xff) != (rc & 0xff)) msg = sqlite3_errstr(rc);
  return common::Error::Typed<SqliteCode>(msg, SqliteCode{rc});
}

bool IsConstraintError(const common::Error& err) {
  const auto* code = common::As<SqliteCode>(err);
  return code != nullptr && (code->rc & 0xff) == SQLITE_CONSTRAINT;
}

bool IsStorageFull(const common::Error& err) {
  const auto* code = common::As<SqliteCode>(err);
  return code != nullptr && (code->rc & 0xff) == SQLITE_FULL;
}

bool IsLockedElsewhere(const common::Error& err) {
  const auto* code = common::As<SqliteCode>(err);
  return code != nullptr && ((code->rc & 0xff) == SQLITE_BUSY || (code->rc & 0xff) == SQLITE_LOCKED);
}

Stmt::~Stmt() {
  if (s_ == nullptr) return;
  if (owned_) {
    sqlite3_finalize(s_);
    return;
  }
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

void Stmt::Bind(int i, std::string_view v) {
  // A null data pointer would bind NULL; an empty text must stay "".
  sqlite3_bind_text(s_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
void Stmt::Bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
void Stmt::Bind(int i, std::nullopt_t) { sqlite3_bind_null(s_, i); }
void Stmt::Bind(int i, const std::optional<std::string>& v) {
  if (v) Bind(i, std::string_view(*v));
  else sqlite3_bind_null(s_, i);
}

common::Result<bool> Stmt::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return common::Fail(SqlError(db_, rc));
}

common::Result<int64_t> Stmt::Exec() {
  for (;;) {
    auto r = Step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
  }
  return sqlite3_changes64(db_);
}

std::string Stmt::Text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  if (p == nullptr) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col)));
}

common::Status Conn::Open(const std::string& filename) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(filename.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    auto err = SqlError(db, rc);
    sqlite3_close_v2(db);
    return common::Fail(err);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, OnBusy, this);
  db_ = db;
  return {};
}

// SQLite calls this while a lock is held elsewhere, with the number of calls of this wait so
// far; the wait goes on while the answer is non-zero. Its end is read afresh at every call, so a
// stop that brings the bound forward also ends a wait that began before it.
int Conn::OnBusy(void* self, int count) {
  using namespace std::chrono;
  auto* c = static_cast<Conn*>(self);
  const auto now = steady_clock::now();
  if (count == 0) c->busySince_ = now;
  auto end = c->busySince_ + c->busyMs_;
  if (c->bound_ != nullptr) end = std::min(end, c->bound_->End());
  if (now >= end) return 0;
  // Short pauses first (a lock held for a moment), then steady ones.
  static constexpr int kPauseMs[] = {1, 2, 5, 10, 15, 20, 25};
  const milliseconds pause(kPauseMs[std::min<size_t>(count, std::size(kPauseMs) - 1)]);
  std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, end - now));
  return 1;
}

common::Result<Stmt> Conn::Lease(std::string_view sql) {
  if (db_ == nullptr) return common::Fail(ErrClosed);
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s,
                                nullptr);
    if (rc != SQLITE_OK) return common::Fail(SqlError(db_, rc));
    it = cache_.emplace(std::string(sql), s).first;
  }
  return Stmt(db_, it->second);
}

common::Result<Stmt> Conn::PrepareOnce(std::string_view sql) {
  if (db_ == nullptr) return common::Fail(ErrClosed);
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return common::Fail(SqlError(db_, rc));
  return Stmt(db_, s, true);
}

int Conn::StatementCount() const {
  int n = 0;
  for (sqlite3_stmt* s = db_ != nullptr ? sqlite3_next_stmt(db_, nullptr) : nullptr; s != nullptr;
       s = sqlite3_next_stmt(db_, s))
    ++n;
  return n;
}

common::Status Conn::Script(const char* sql) {
  if (db_ == nullptr) return common::Fail(ErrClosed);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg != nullptr ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return common::Fail(common::Error::Typed<SqliteCode>(text, SqliteCode{rc}));
  }
  return {};
}

void Conn::Close() {
  if (db_ == nullptr) return;
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  cache_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

common::Result<Tx> Tx::Begin(Conn& c, bool write) {
  const bool nested = c.InTransaction();
  auto r = c.Exec(nested ? "SAVEPOINT tx" : write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return std::unexpected(r.error());
  return Tx(c, nested);
}

Tx::~Tx() {
  if (done_ || !c_->InTransaction()) return;
  if (!nested_) {
    (void)c_->Exec("ROLLBACK");
    return;
  }
  (void)c_->Exec("ROLLBACK TO tx");
  (void)c_->Exec("RELEASE tx");
}

common::Status Tx::Commit() {
  done_ = true;
  auto r = c_->Exec(nested_ ? "RELEASE tx" : "COMMIT");
  if (!r) {
    if (nested_) {
      done_ = false;  // the destructor rolls the savepoint back
      return std::unexpected(r.error());
    }
    if (c_->InTransaction()) (void)c_->Exec("ROLLBACK");
    return std::unexpected(r.error());
  }
  return {};
}

}  // namespace db
