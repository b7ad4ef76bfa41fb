#pragma once
// Thin RAII layer over the SQLite C API, private to the store.
//
// `Conn` owns one connection and a cache of prepared statements keyed by SQL text. `Conn::Prepare`
// hands out a `Stmt` lease; the lease resets the statement and clears its bindings when it goes
// out of scope, so no finished read keeps a WAL snapshot open and no old value stays bound.
// The cache keeps every statement for the connection's life, so only SQL whose text is fixed in
// the code (at most a few variants) goes through `Prepare`; text that depends on the input (a
// list of n placeholders) goes through `PrepareOnce`, whose statement is finalized with its lease.
// `Tx` is a transaction that rolls back on every way out unless committed.
//
// Thread-safety: none; the store serialises every use under its mutex.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"

namespace db {

class WaitBound;

// An error for SQLite result `rc` on `db`, carrying the code as a `SqliteCode` payload.
common::Error SqlError(sqlite3* db, int rc);

class Stmt {
 public:
  // With `owned`, the lease finalizes the statement instead of resetting it for the cache.
  Stmt(sqlite3* db, sqlite3_stmt* s, bool owned = false) : db_(db), s_(s), owned_(owned) {}
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_), owned_(o.owned_) { o.s_ = nullptr; }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // Binds parameter `i` (1-based). Text is always bound as text: an empty view is "" (never NULL).
  void Bind(int i, std::string_view v);
  void Bind(int i, const std::string& v) { Bind(i, std::string_view(v)); }
  void Bind(int i, const char* v) { Bind(i, std::string_view(v)); }
  void Bind(int i, int64_t v);
  void Bind(int i, int v) { Bind(i, static_cast<int64_t>(v)); }
  void Bind(int i, bool v) { Bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  void Bind(int i, std::nullopt_t);
  void Bind(int i, const std::optional<std::string>& v);

  template <class... A>
  void BindAll(const A&... args) {
    int i = 0;
    (Bind(++i, args), ...);
  }

  // One step: true with a row, false when done.
  common::Result<bool> Step();
  // Steps to the end; the number of rows changed.
  common::Result<int64_t> Exec();

  bool IsNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
  int64_t Int(int col) const { return sqlite3_column_int64(s_, col); }
  std::string Text(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* s_;
  bool owned_;
};

// Reads every row of `st` with `scan(const Stmt&)`; the first failure ends the read.
template <class T, class F>
common::Result<std::vector<T>> Collect(common::Result<Stmt> st, F scan) {
  if (!st) return std::unexpected(st.error());
  std::vector<T> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back(scan(*st));
  }
}

class Conn {
 public:
  Conn() = default;
  ~Conn() { Close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  common::Status Open(const std::string& filename);
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* Handle() const { return db_; }

  // A lease on the cached statement for `sql` (fixed text only), with `args` bound in order.
  template <class... A>
  common::Result<Stmt> Prepare(std::string_view sql, const A&... args) {
    auto st = Lease(sql);
    if (st) st->BindAll(args...);
    return st;
  }
  // A statement for text built from the input, never cached: finalized when the lease ends.
  common::Result<Stmt> PrepareOnce(std::string_view sql);
  // Runs one statement with `args`; the number of rows changed.
  template <class... A>
  common::Result<int64_t> Exec(std::string_view sql, const A&... args) {
    auto st = Prepare(sql, args...);
    if (!st) return std::unexpected(st.error());
    return st->Exec();
  }
  // How long a statement waits for a lock held elsewhere before it fails with "database is
  // locked". The connection's own busy handler reads it at each retry, with `bound` below.
  void SetBusyTimeout(std::chrono::milliseconds wait) { busyMs_ = wait; }
  // A moment by which every wait of this connection ends, a wait already under way included;
  // `bound` outlives the connection. Set before the connection is shared.
  void BoundWaits(const WaitBound* bound) { bound_ = bound; }
  // Runs a script of statements without parameters (not cached).
  common::Status Script(const char* sql);
  // True while a transaction is open (SQLite rolls back by itself on some failures).
  bool InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

  // Finalizes every cached statement and closes the connection.
  void Close();
  // How many statements the connection holds prepared (the cache and live one-off leases).
  int StatementCount() const;

 private:
  common::Result<Stmt> Lease(std::string_view sql);
  static int OnBusy(void* self, int count);

  // Lookup by string_view without building a key string on every call.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  sqlite3* db_ = nullptr;
  std::chrono::milliseconds busyMs_{0};
  const WaitBound* bound_ = nullptr;
  std::chrono::steady_clock::time_point busySince_;  // when the wait under way began
  std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>> cache_;
};

// A transaction on `Conn`; `BEGIN IMMEDIATE` when it writes, so a second connection's writer
// makes it wait under the busy timeout instead of failing at its first write. Inside a
// transaction already open (the writer's round) it is a savepoint of it: rolled back alone on
// every way out unless committed, and made durable by the round's commit.
class Tx {
 public:
  static common::Result<Tx> Begin(Conn& c, bool write = true);
  Tx(Tx&& o) noexcept : c_(o.c_), nested_(o.nested_), done_(o.done_) { o.done_ = true; }
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();
  common::Status Commit();

 private:
  Tx(Conn& c, bool nested) : c_(&c), nested_(nested) {}
  Conn* c_;
  bool nested_;
  bool done_ = false;
};

}  // namespace db
