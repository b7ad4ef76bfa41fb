#pragma once
// Helpers for the store's own tests: a temporary folder, a store on a real file in it, and raw
// SQL access to that file for checks the public interface does not offer.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "db/readers.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "db/writer.h"
#include "support/process.h"

namespace db {
// The door to the store's own connections, for checks and faults that must happen inside them.
struct StoreTestAccess {
  // Runs `f(conn)` on the writer's connection, alone and outside any transaction.
  template <class F>
  static common::Status OnWriter(LocalStore& s, F&& f) {
    auto run = [&](Conn& c) -> common::Status { return f(c); };
    return s.SubmitWrite(&LocalStore::Call<decltype(run)>, &run, {}, WriteMode::kBare);
  }
  // Runs `f(conn)` as a write operation of its own, inside the writer's shared transaction.
  template <class F>
  static common::Status InRound(LocalStore& s, F&& f) {
    auto run = [&](Conn& c) -> common::Status { return f(c); };
    return s.SubmitWrite(&LocalStore::Call<decltype(run)>, &run, {});
  }
  // Runs `sql` on the writer's connection.
  static common::Status Exec(LocalStore& s, const std::string& sql) {
    return OnWriter(s, [&](Conn& c) { return c.Script(sql.c_str()); });
  }
  static bool InTransaction(LocalStore& s) {
    bool in = false;
    (void)OnWriter(s, [&](Conn& c) -> common::Status {
      in = c.InTransaction();
      return {};
    });
    return in;
  }
  // The first column of `sql`'s first row, as text.
  static std::string One(Conn& c, const std::string& sql) {
    auto st = c.PrepareOnce(sql);
    if (!st) return st.error().Text();
    auto row = st->Step();
    if (!row) return row.error().Text();
    return *row ? st->Text(0) : "<none>";
  }
  // `One` on the writer's connection, and on every read connection (one answer each).
  static std::string One(LocalStore& s, const std::string& sql) {
    std::string out = "<closed>";
    (void)OnWriter(s, [&](Conn& c) -> common::Status {
      out = One(c, sql);
      return {};
    });
    return out;
  }
  static std::vector<std::string> OnReaders(LocalStore& s, const std::string& sql) {
    std::vector<std::string> out;
    if (s.readers_) s.readers_->ForEach([&](Conn& c) { out.push_back(One(c, sql)); });
    return out;
  }
  // Statements held prepared by the store's connections, all together.
  static int Statements(LocalStore& s) {
    int n = 0;
    (void)OnWriter(s, [&](Conn& c) -> common::Status {
      n += c.StatementCount();
      return {};
    });
    if (s.readers_) s.readers_->ForEach([&](Conn& c) { n += c.StatementCount(); });
    return n;
  }
  // Hands `tasks` to the writer's idle moments (see Writer::WhenIdle).
  static void WhenIdle(LocalStore& s, std::vector<IdleTask> tasks) { s.writer_->WhenIdle(std::move(tasks)); }
  // Operations waiting for the writer, and the writer's commits so far.
  static size_t Queued(LocalStore& s) { return s.writer_->Queued(); }
  static int64_t Commits(LocalStore& s) { return s.writer_->Commits(); }
};
}  // namespace db

namespace db::testing {

// A second, raw connection to a store's file.
class Raw {
 public:
  explicit Raw(const std::string& path) { sqlite3_open(path.c_str(), &db_); sqlite3_busy_timeout(db_, 10000); }
  ~Raw() { sqlite3_close(db_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  sqlite3* Handle() const { return db_; }
  // Runs a script; "" or the error text.
  std::string Exec(const std::string& sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    std::string out = rc == SQLITE_OK ? "" : (msg ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return out;
  }
  // First column of the first row as text ("<null>" for NULL, "<none>" without a row).
  std::string One(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    std::string out = "<none>";
    if (sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    sqlite3_finalize(st);
    return out;
  }
  long long Int(const std::string& sql) { return std::stoll(One(sql)); }

 private:
  sqlite3* db_ = nullptr;
};

// A store on a fresh file, with raw access for checks.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "agent.db";
    auto s = InitLocalDB(path_);
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
    raw_ = std::make_unique<Raw>(path_);
  }
  void TearDown() override {
    raw_.reset();
    if (store_) store_->Close();
  }
  LocalStore& S() { return *store_; }
  Raw& R() { return *raw_; }

  testsupport::TempDir dir_;
  std::string path_;
  std::unique_ptr<LocalStore> store_;
  std::unique_ptr<Raw> raw_;
};

inline ParticipantRecord Person(const std::string& id, const std::string& qr, const std::string& event = "ev1") {
  ParticipantRecord p;
  p.ID = id;
  p.EventID = event;
  p.Name = "Nome " + id;
  p.Document = "doc-" + id;
  p.Category = "geral";
  p.QRCode = qr;
  return p;
}

}  // namespace db::testing
