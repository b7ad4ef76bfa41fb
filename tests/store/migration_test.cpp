// Old store files open, gain every added column, index and table, and keep their rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/text.h"
#include "db/store.h"
#include "process.h"
#include "store_fault_support.h"

namespace {

using storetest::Query;
using storetest::Rows;

// Lists a table's column names in table order, lower-cased so a column created in another letter
// case still compares equal, joined with commas; the type column is read but ignored.
std::string Columns(const std::string& db, const std::string& table) {
  std::vector<std::string> names;
  for (const auto& [name, unused] : Rows(db, "SELECT name, type FROM pragma_table_info('" + table + "')"))
    names.push_back(common::AsciiLower(name));
  return common::Join(names, ",");
}

// Builds an old-style file by running a whole fixture script on a new connection before the store
// ever opens it; an empty script or any failing statement stops the test and shows SQLite's
// message.
void Load(const std::string& db, const std::string& fixture) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  std::string sql = testsupport::ReadFile(std::string(QUILLORA_STORE_FIXTURES) + "/" + fixture);
  ASSERT_FALSE(sql.empty()) << fixture;
  char* msg = nullptr;
  ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_close(h);
}

TEST(Migration, OldFilesGainTheSchemaAndKeepTheirRows) {
  // Each fixture gets its own folder and file; SCOPED_TRACE names the fixture in any failure
  // inside the loop.
  for (const char* fixture : {"pre_column.sql", "half_migrated.sql", "company_case.sql"}) {
    SCOPED_TRACE(fixture);
    testsupport::TempDir dir;
    const std::string db = dir / "agent.db";
    Load(db, fixture);
    auto s = db::InitLocalDB(db);
    ASSERT_TRUE(s) << s.error().Text();
    (*s)->Close();

    // Exact strings, so both a missing column and a column in an unexpected place fail the check.
    EXPECT_EQ(Columns(db, "offline_participants"),
              "id,event_id,name,document,category,qr_code,checked_in,checkin_at,custom_fields,updated_at,company,"
              "job_title,reprint_count,qr_norm,doc_digits,email,phone,email_norm,phone_digits");
    EXPECT_EQ(Columns(db, "pending_checkins"),
              "id,event_id,participant_id,endpoint_id,checkin_time,print_status,synced,created_at,reprint_count,"
              "sync_error,rev");
    // Eleven names are listed, so the count is 11 only when every one of those indexes exists.
    EXPECT_EQ(Query(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN ('idx_part_event', "
                        "'idx_part_doc', 'idx_part_qrnorm', 'idx_part_digits', 'idx_part_email', 'idx_part_phone', "
                        "'idx_chk_synced', 'idx_jobs_status', 'idx_jobs_participant', 'idx_alias_code', "
                        "'idx_remote_jobs_pending')"),
              "11");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM remote_jobs"), "0");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM offline_participants"), "2");
    // The derived columns are filled for rows that were already in the file, not only for rows
    // written later.
    EXPECT_EQ(Query(db, "SELECT qr_norm || '|' || doc_digits FROM offline_participants WHERE id = 'p1'"),
              "QR-ANA|12345678901");
    EXPECT_EQ(Query(db, "SELECT company FROM offline_participants WHERE id = 'p1'"),
              std::string(fixture) == "pre_column.sql" ? "" : "ACME");

    // The second opening finds nothing to do and writes nothing.
    const std::string before = testsupport::ReadFile(db);
    auto again = db::InitLocalDB(db);
    ASSERT_TRUE(again) << again.error().Text();
    auto p = (*again)->ResolveParticipant("QR-ana");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ID, "p1");
    (*again)->Close();
    // Comparing a bool keeps a failure from printing both files' bytes; equal bytes mean the
    // second opening and the lookup left the main file unchanged.
    EXPECT_EQ(testsupport::ReadFile(db) == before, true);
  }
}

TEST(Migration, PreColumnRowsStayUsable) {
  testsupport::TempDir dir;
  const std::string db = dir / "agent.db";
  Load(db, "pre_column.sql");
  auto s = db::InitLocalDB(db);
  ASSERT_TRUE(s) << s.error().Text();
  auto& store = **s;
  EXPECT_EQ(store.GetConfig("event_id").value(), "ev1");
  auto ana = store.ResolveParticipantForEvent("ev1", "old-ana");
  ASSERT_TRUE(ana);
  EXPECT_TRUE(ana->CheckedIn);
  EXPECT_EQ(common::Ts(ana->CheckinAt.value()), "2024-05-01T10:00:00.000000000Z");
  EXPECT_EQ(store.ResolveParticipantForEvent("ev1", "12345678")->ID, "p2");  // document digits
  auto pending = store.PendingCheckinsForEvent("ev1", 0).value();
  ASSERT_EQ(pending.size(), 1u);
  // Check-ins from a file without the rev column read back with Rev 0.
  EXPECT_EQ(pending[0].Rev, 0);
  EXPECT_EQ(store.GetJob("job-1")->Status, "QUEUED");
  // A reprint also succeeds for a participant that came from the old file.
  auto job = store.Reprint(*ana, "end-1", db::NewJob{"REPRINT", "lp", "x"});
  ASSERT_TRUE(job) << job.error().Text();
  store.Close();
}

}  // namespace

namespace {

// A table that lacks one of its first columns cannot be repaired by adding columns: the opening
// fails with the migration's message instead of failing later at the first read.
TEST(Migration, AMissingFirstColumnFailsTheOpening) {
  testsupport::TempDir dir;
  const std::string db = dir / "agent.db";
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  // Only id and event_id: the table lacks endpoint_id, which the expected message names.
  ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE pending_registrations (id TEXT PRIMARY KEY, event_id TEXT NOT NULL)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  auto s = db::InitLocalDB(db);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "falha ao migrar schema local: coluna pending_registrations.endpoint_id ausente");
}

}  // namespace
