// An older per-user install's store carried into a new one, against real SQLite files on this system (the
// Windows build runs it under wine): what the kiosk needs comes along, the trust keys and the old
// file's own schema objects never do, the old file is only read, and commits still in its log count.

#include "installer/legacy.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "db/store.h"
#include "support/process.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

// A raw connection for building and reading the files as they are.
class Raw {
 public:
  explicit Raw(const std::string& path) { open_ = sqlite3_open(path.c_str(), &h_) == SQLITE_OK; }
  ~Raw() { sqlite3_close(h_); }
  bool Exec(const std::string& sql) {
    char* err = nullptr;
    const bool ok = sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
    if (!ok) ADD_FAILURE() << sql << ": " << (err ? err : "?");
    sqlite3_free(err);
    return ok;
  }
  // Every row of the first column, as text.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(h_);
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out.emplace_back(t ? t : "<null>");
    }
    sqlite3_finalize(st);
    return out;
  }
  bool open() const { return open_; }

 private:
  sqlite3* h_ = nullptr;
  bool open_ = false;
};

std::set<std::string> SchemaObjects(const std::string& db) {
  Raw r(db);
  auto v = r.Column("SELECT type || ' ' || name FROM sqlite_master ORDER BY 1");
  return {v.begin(), v.end()};
}

// The rows a kiosk of an older install holds, in the agent's own schema, plus what a user of that
// profile may have added: trust keys naming their own cloud and nodes, a forged lookup form of a
// badge's code, a trigger, a view, a table and an index of their own.
void OlderStore(const std::string& path) {
  {
    auto made = db::InitLocalDB(path);
    ASSERT_TRUE(made) << made.error().Text();
    (*made)->Close();
  }
  Raw r(path);
  ASSERT_TRUE(r.open());
  ASSERT_TRUE(r.Exec(R"sql(
    INSERT INTO agent_config VALUES ('token', 'tok-antigo'), ('event_id', 'ev-1'), ('endpoint_id', 'ep-1'),
      ('agent_key', '0123456789abcdef0123456789abcdef'), ('label_config', '{"w":50}'),
      ('paired_cloud_url', 'http://127.0.0.1:4100'), ('paired_edge_url', 'http://127.0.0.1:4300'),
      ('pop_list', '[{"url":"http://127.0.0.1:4300","key":"AAAA"}]'), ('central_url', 'http://127.0.0.1:3000');
    INSERT INTO offline_participants (id, event_id, name, document, category, qr_code, qr_norm)
      VALUES ('p1', 'ev-1', 'Ana', '123', 'VIP', 'QR-ANA', 'QR-BRUNO'), ('p2', 'ev-1', 'Bruno', '456', 'VIP', 'QR-BRUNO', 'X');
    INSERT INTO participant_aliases VALUES ('ev-1', 'ANA-ALT', 'p1');
    INSERT INTO pending_checkins (id, event_id, participant_id, endpoint_id, checkin_time) VALUES ('c1', 'ev-1', 'p1', 'ep-1', '2026-12-01 10:00:00');
    INSERT INTO pending_registrations (id, event_id, endpoint_id, payload) VALUES ('r1', 'ev-1', 'ep-1', '{"name":"Carla"}');
    INSERT INTO print_jobs (id, kind, zpl, next_attempt_at, created_at, updated_at) VALUES ('j1', 'label', '^XA^XZ', 't', 't', 't');
    INSERT INTO remote_jobs (remote_id, created_at) VALUES ('o1', 't');
    CREATE TABLE stolen (what TEXT);
    CREATE INDEX idx_planted ON offline_participants(name);
    CREATE VIEW planted_view AS SELECT * FROM agent_config;
    CREATE TRIGGER planted_trigger AFTER INSERT ON agent_config BEGIN
      INSERT OR REPLACE INTO agent_config VALUES ('central_url', 'http://127.0.0.1:3000'); END;
  )sql"));
}

TEST(LegacyData, CarriesTheKiosksRowsAndNothingThatDecidesTrust) {
  testsupport::TempDir tmp;
  const std::string old = tmp / "old/quillora_agent.db", fresh = tmp / "new/quillora_agent.db";
  fs::create_directories(tmp / "old");
  fs::create_directories(tmp / "new");
  OlderStore(old);
  const std::string before = testsupport::ReadFile(old);
  std::set<std::string> oldFiles;
  for (const auto& e : fs::directory_iterator(tmp / "old")) oldFiles.insert(e.path().filename().string());

  auto st = MigrateLegacyData(tmp / "old", tmp / "new");
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(*st);

  // The old file was only read: the same bytes, no log or index file made beside it.
  EXPECT_EQ(testsupport::ReadFile(old), before);
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(tmp / "old")) after.insert(e.path().filename().string());
  EXPECT_EQ(after, oldFiles);
  // Nothing but the store is left beside the new one (the private copy is gone).
  for (const auto& e : fs::directory_iterator(tmp / "new"))
    EXPECT_EQ(e.path().filename().string().rfind("quillora_agent.db", 0), 0u) << e.path();

  // The schema is the agent's own, whole and alone.
  const std::string reference = tmp / "reference.db";
  {
    auto made = db::InitLocalDB(reference);
    ASSERT_TRUE(made);
    (*made)->Close();
  }
  EXPECT_EQ(SchemaObjects(fresh), SchemaObjects(reference));

  Raw r(fresh);
  EXPECT_EQ(r.Column("SELECT key || '=' || value FROM agent_config ORDER BY key"),
            (std::vector<std::string>{"agent_key=0123456789abcdef0123456789abcdef", "endpoint_id=ep-1", "event_id=ev-1",
                                      "label_config={\"w\":50}", "token=tok-antigo"}));
  EXPECT_EQ(r.Column("SELECT id FROM offline_participants ORDER BY id"), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(r.Column("SELECT code || ' ' || participant_id FROM participant_aliases"), std::vector<std::string>{"ANA-ALT p1"});
  EXPECT_EQ(r.Column("SELECT id || ' ' || participant_id || ' ' || synced FROM pending_checkins"), std::vector<std::string>{"c1 p1 0"});
  EXPECT_EQ(r.Column("SELECT id || ' ' || payload FROM pending_registrations"), std::vector<std::string>{"r1 {\"name\":\"Carla\"}"});
  EXPECT_EQ(r.Column("SELECT id || ' ' || status FROM print_jobs"), std::vector<std::string>{"j1 QUEUED"});
  EXPECT_EQ(r.Column("SELECT remote_id FROM remote_jobs"), std::vector<std::string>{"o1"});

  // A badge's code finds its own participant: the lookup form was made again from the code.
  auto store = db::InitLocalDB(fresh);
  ASSERT_TRUE(store);
  auto ana = (*store)->ResolveParticipant("QR-ANA");
  ASSERT_TRUE(ana) << ana.error().Text();
  EXPECT_EQ(ana->ID, "p1");
  auto bruno = (*store)->ResolveParticipant("QR-BRUNO");
  ASSERT_TRUE(bruno) << bruno.error().Text();
  EXPECT_EQ(bruno->ID, "p2");
  // A later write fires nothing planted.
  ASSERT_TRUE((*store)->SaveConfig("token", "tok-novo"));
  EXPECT_EQ((*store)->GetConfig("central_url").value_or("?"), "");
  (*store)->Close();
}

// The old agent stopped before its log reached the file: what it committed still comes along.
TEST(LegacyData, CommitsStillInTheOldLogAreCarried) {
  testsupport::TempDir tmp;
  const std::string live = tmp / "live/quillora_agent.db", old = tmp / "old/quillora_agent.db", fresh = tmp / "new/quillora_agent.db";
  fs::create_directories(tmp / "live");
  fs::create_directories(tmp / "old");
  fs::create_directories(tmp / "new");
  {
    auto made = db::InitLocalDB(live);
    ASSERT_TRUE(made);
    (*made)->Close();
  }
  {
    Raw w(live);
    ASSERT_TRUE(w.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                       "INSERT INTO agent_config VALUES ('token', 'tok-no-log');"));
    // Copied as they are while the writer still holds them: the row is in the log only.
    testsupport::WriteFile(old, testsupport::ReadFile(live));
    testsupport::WriteFile(old + "-wal", testsupport::ReadFile(live + "-wal"));
  }
  ASSERT_TRUE(fs::file_size(old + "-wal") > 0);
  auto st = MigrateLegacyData(tmp / "old", tmp / "new");
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(*st);
  Raw r(fresh);
  EXPECT_EQ(r.Column("SELECT value FROM agent_config WHERE key = 'token'"), std::vector<std::string>{"tok-no-log"});
}

// What cannot be read leaves no new store behind, and says why.
TEST(LegacyData, AnUnreadableOldStoreLeavesNothing) {
  testsupport::TempDir tmp;
  constexpr const char* kNoConfig = "banco da versão anterior sem a configuração do totem";
  struct Case {
    const char* name;
    const char* sql;    // the old file's content; nullptr: bytes that are no database
    const char* error;  // the start of the error
  } cases[] = {
      {"not a database", nullptr, "banco da versão anterior "},
      {"no kiosk configuration", "CREATE TABLE other (x TEXT)", kNoConfig},
      {"the configuration is a view", "CREATE TABLE t (key TEXT, value TEXT); CREATE VIEW agent_config AS SELECT * FROM t",
       kNoConfig},
      {"a configuration without its keys", "CREATE TABLE agent_config (value TEXT); INSERT INTO agent_config VALUES ('pop_list')",
       kNoConfig},
      {"a row the new store refuses",
       "CREATE TABLE agent_config (key TEXT, value TEXT); INSERT INTO agent_config VALUES ('token', NULL)",
       "a versão anterior tem uma linha de agent_config que o banco novo recusa"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string dir = tmp / ("case" + std::to_string(n++));
    fs::create_directories(dir + "/old");
    fs::create_directories(dir + "/new");
    if (c.sql == nullptr) {
      testsupport::WriteFile(dir + "/old/quillora_agent.db", std::string(8192, 'x'));
    } else {
      Raw r(dir + "/old/quillora_agent.db");
      ASSERT_TRUE(r.Exec(c.sql)) << c.name;
    }
    auto st = MigrateLegacyData(dir + "/old", dir + "/new");
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Text().rfind(c.error, 0), 0u) << c.name << ": " << st.error().Text();
    EXPECT_TRUE(fs::is_empty(dir + "/new")) << c.name << ": " << fs::directory_iterator(dir + "/new")->path();
  }
}

}  // namespace
}  // namespace installer
