// Faults inside and around the store's connection: a full disk and another process holding the
// write lock.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "db/store.h"
#include "db/store_testing.h"
#include "process.h"
#include "store_fault_support.h"

namespace {

using namespace std::chrono_literals;
using storetest::Query;

db::ParticipantRecord Person(const std::string& id) { return db::testing::Person(id, "QR-" + id); }

std::vector<db::ParticipantRecord> Page(const std::string& prefix, int n) {
  std::vector<db::ParticipantRecord> out;
  for (int i = 0; i < n; ++i) out.push_back(Person(prefix + std::to_string(i)));
  return out;
}

class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_ / "agent.db";
    auto s = db::InitLocalDB(db_);
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
    ASSERT_TRUE(store_->UpsertParticipants("ev1", Page("a", 300)));
    // The file may not grow past its current size: every write that needs a new page fails
    // as it would on a full disk.
    ASSERT_TRUE(db::StoreTestAccess::Exec(*store_, "PRAGMA max_page_count = 1"));
  }
  void TearDown() override { store_->Close(); }
  void Unlimit() { ASSERT_TRUE(db::StoreTestAccess::Exec(*store_, "PRAGMA max_page_count = 1000000000")); }

  testsupport::TempDir dir_;
  std::string db_;
  std::unique_ptr<db::LocalStore> store_;
};

// A page that cannot be written is refused whole with the database's error: no row of it stays,
// no row counts as "refused", and the store works again once there is room.
TEST_F(DiskFull, UpsertAbortsThePageWhole) {
  auto r = store_->UpsertParticipants("ev1", Page("b", 2000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "database or disk is full");
  EXPECT_FALSE(db::StoreTestAccess::InTransaction(*store_));
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM offline_participants"), "300");
  Unlimit();
  auto ok = store_->UpsertParticipants("ev1", Page("b", 2000));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->Applied, 2000);
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM offline_participants"), "2300");
  EXPECT_EQ(Query(db_, "PRAGMA integrity_check"), "ok");
}

// Check-ins go on until the file is full; the one that fails leaves nothing behind.
TEST_F(DiskFull, CheckInFailsCleanly) {
  db::NewJob badge{"CHECKIN", "lp", std::string(600, 'Z')};
  int done = 0;
  std::optional<common::Error> failure;
  std::string failedID;
  for (const auto& p : Page("a", 300)) {
    auto r = store_->CheckIn(p, "end-1", &badge);
    if (!r) {
      failure = r.error();
      failedID = p.ID;
      break;
    }
    ++done;
  }
  ASSERT_TRUE(failure) << "the file never filled up";
  EXPECT_NE(failure->Text().find("database or disk is full"), std::string::npos) << failure->Text();
  EXPECT_TRUE(failure->Text().starts_with("erro ao ")) << failure->Text();
  EXPECT_FALSE(store_->GetParticipant(failedID)->CheckedIn);
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM pending_checkins"), std::to_string(done));
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM print_jobs"), std::to_string(done));
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM offline_participants WHERE checked_in = 1"), std::to_string(done));
  auto big = store_->SaveConfig("kiosk_config", std::string(200000, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "database or disk is full");
  EXPECT_EQ(store_->GetConfig("kiosk_config").value(), "");
}

// Another process (the diagnostics mode, a backup tool) holds the write lock for two seconds:
// the store's operations wait for it under the busy timeout and then succeed.
TEST(WriteLock, OperationsWaitForAnotherConnection) {
  testsupport::TempDir dir;
  const std::string path = dir / "agent.db";
  auto s = db::InitLocalDB(path);
  ASSERT_TRUE(s);
  auto& store = **s;
  ASSERT_TRUE(store.UpsertParticipants("ev1", Page("a", 3)));

  std::atomic<bool> locked{false}, released{false};
  std::jthread holder([&] {
    sqlite3* h = nullptr;
    sqlite3_open(path.c_str(), &h);
    sqlite3_exec(h, "BEGIN IMMEDIATE; INSERT INTO agent_config VALUES('holder', 'sim');", nullptr, nullptr, nullptr);
    locked = true;
    std::this_thread::sleep_for(2s);
    released = true;
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(h);
  });
  ASSERT_TRUE(testsupport::WaitFor([&] { return locked.load(); }, 10s));
  db::NewJob badge{"CHECKIN", "lp", "^XA^XZ"};
  auto r = store.CheckIn(Person("a0"), "end-1", &badge);
  EXPECT_TRUE(released);  // it waited for the other writer
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(store.SaveConfig("event_id", "ev1"));
  ASSERT_TRUE(store.UpsertParticipants("ev1", Page("b", 10)));
  EXPECT_EQ(store.GetConfig("holder").value(), "sim");
  store.Close();
}

// A lock held longer than the busy timeout fails the operation with SQLite's own error instead
// of hanging, and leaves nothing half done.
TEST(WriteLock, ALockHeldTooLongFailsWithoutHanging) {
  testsupport::TempDir dir;
  const std::string path = dir / "agent.db";
  auto s = db::InitLocalDB(path, db::Timing{.busyTimeout = 200ms});
  ASSERT_TRUE(s);
  auto& store = **s;
  ASSERT_TRUE(store.UpsertParticipants("ev1", Page("a", 1)));
  sqlite3* h = nullptr;
  sqlite3_open(path.c_str(), &h);
  ASSERT_EQ(sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  db::NewJob badge{"CHECKIN", "lp", "^XA^XZ"};
  auto r = store.CheckIn(Person("a0"), "end-1", &badge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "erro ao reivindicar check-in: database is locked");
  auto c = store.SaveConfig("k", "v");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "database is locked");
  sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(h);
  ASSERT_TRUE(store.CheckIn(Person("a0"), "end-1", &badge));  // nothing was left half done
  store.Close();
}

}  // namespace
