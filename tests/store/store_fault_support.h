#pragma once
// Raw SQLite reads of a store's file for the fault tests. The door to the store's own connection
// (a page limit standing in for a full disk) is `db::StoreTestAccess` in db/store_testing.h.

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "db/store_testing.h"


namespace storetest {

// Rows of two columns as text, read through a fresh connection.
inline std::vector<std::pair<std::string, std::string>> Rows(const std::string& path, const std::string& sql) {
  std::vector<std::pair<std::string, std::string>> out;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto col = [&](int i) {
        const auto* t = sqlite3_column_text(st, i);
        return std::string(t ? reinterpret_cast<const char*>(t) : "<null>");
      };
      out.emplace_back(col(0), sqlite3_column_count(st) > 1 ? col(1) : "");
    }
  } else {
    out.emplace_back(sqlite3_errmsg(db), "");
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// First column of the first row ("<none>" without a row).
inline std::string Query(const std::string& path, const std::string& sql) {
  auto rows = Rows(path, sql);
  return rows.empty() ? "<none>" : rows[0].first;
}

// The names of the file's lookup indexes, sorted and joined.
inline std::string Indexes(const std::string& path) {
  return Query(path, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema WHERE type = 'index' "
                     "AND name LIKE 'idx_%' ORDER BY name)");
}

}  // namespace storetest
