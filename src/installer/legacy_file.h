#pragma once
// An older per-user install's store file, read as outside input: its user could have written
// anything there. It is never opened where it lies: the file and its log are copied, within a size
// bound, into a private folder, and the copy is opened read-only with its triggers and views off and
// its schema untrusted. Shared by the install's look at which older store was used last and by the
// carrying of its rows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/error.h"

namespace installer::legacy {

// The largest older store file (and, apart, its log) the install copies: a kiosk's store of a large
// event stays far below it, and a bigger one is refused before a byte of it is read.
inline constexpr int64_t kFileLimit = int64_t{1} << 30;

// A connection closed, and a statement finalized, with its owner.
struct CloseConnection {
  void operator()(sqlite3* h) const { sqlite3_close(h); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

std::string Message(const Connection& c);
// Opens `path` with `flags` (never through a link) into `c`, which holds the handle, for its
// message, also on failure.
bool Open(const std::string& path, int flags, Connection& c);
// The statement, or none when `sql` does not compile.
Statement Prepare(const Connection& c, const std::string& sql);
common::Error OldError(const Connection& c);
// The column names of `table` (a name of this program's, never outside input).
common::Result<std::vector<std::string>> Columns(const Connection& c, const char* table);
// Whether the old file has `table` as a plain table (not a view, not a virtual table).
common::Result<bool> IsPlainTable(const Connection& old, const char* table);

// The private copy of one older store, open read-only. Owner: the caller; the destructor closes it
// and removes the copy.
class OlderFile {
 public:
  // Copies `oldDb` and its log (a link in their place is refused, a file over kFileLimit too) into a
  // private folder made in `parent`, checks the copy and opens it.
  static common::Result<std::unique_ptr<OlderFile>> Open(const std::string& oldDb, const std::string& parent);
  ~OlderFile();
  OlderFile(const OlderFile&) = delete;
  OlderFile& operator=(const OlderFile&) = delete;

  const Connection& db() const { return db_; }

 private:
  explicit OlderFile(std::string dir) : dir_(std::move(dir)) {}

  std::string dir_;
  Connection db_;
};

}  // namespace installer::legacy
