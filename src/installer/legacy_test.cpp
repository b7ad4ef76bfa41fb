// An older per-user install's store carried into a new one, against real SQLite files on this system (the
// Windows build runs it under wine): the pairing and what still waits come along, the trust keys, the
// printing and screen settings and the old file's own schema objects never do, no waiting job prints
// anywhere but on the new default printer without the operator, the old file is only read, commits
// still in its log count, and which older store was used last.

#include "installer/legacy.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "common/timefmt.h"
#include "db/store.h"
#include "installer/legacy_file.h"
#include "installer/legacy_use.h"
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
// profile may have added: trust keys naming their own cloud and nodes, a printer of their own with
// a badge template, fonts and a screen layout, a forged lookup form of a badge's code, a trigger, a
// view, a table and an index of their own. The print jobs are listed in kJobs.
void OlderStore(const std::string& path);

// One print job of the older store and what the new store makes of it.
struct JobCase {
  const char* id;
  const char* kind;
  int forDefault;
  const char* printer;
  const char* status;
  const char* want;  // "" left behind; else "status printer" in the new store
} const kJobs[] = {
    {"badge-for-default", "CHECKIN", 1, "127.0.0.1:9911", "QUEUED", "QUEUED "},
    {"reprint-cut-short", "REPRINT", 1, "127.0.0.1:9911", "PRINTING", "QUEUED "},
    {"badge-for-a-named-printer", "CHECKIN", 0, "127.0.0.1:9911", "QUEUED", "FAILED 127.0.0.1:9911"},
    {"raw-bytes", "RAW", 1, "127.0.0.1:9911", "QUEUED", "FAILED "},
    {"test-label", "TEST", 1, "127.0.0.1:9911", "QUEUED", "FAILED "},
    {"order-of-the-cloud", "BADGE", 0, "127.0.0.1:9911", "PRINTING", "FAILED 127.0.0.1:9911"},
    {"badge-that-failed", "CHECKIN", 1, "127.0.0.1:9911", "FAILED", "FAILED "},
    {"printed", "CHECKIN", 1, "127.0.0.1:9911", "DONE", ""},
    {"canceled", "CHECKIN", 1, "127.0.0.1:9911", "CANCELED", ""},
};
constexpr int kHeldJobs = 5;
constexpr const char* kHeldReason =
    "trazido da instalação anterior e não impresso: confira a impressora e mande imprimir de novo, se ainda for preciso";

void OlderStore(const std::string& path) {
  {
    auto made = db::InitLocalDB(path);
    ASSERT_TRUE(made) << made.error().Text();
    (*made)->Close();
  }
  Raw r(path);
  ASSERT_TRUE(r.open());
  ASSERT_TRUE(r.Exec(R"sql(
    INSERT INTO agent_config VALUES ('token', 'tok-antigo'), ('tenant_id', 'tn-1'), ('event_id', 'ev-1'), ('endpoint_id', 'ep-1'),
      ('event_name', 'Feira'), ('totem_name', 'Entrada'), ('totem_kind', 'totem'), ('onboarding_completed', 'true'),
      ('agent_key', '0123456789abcdef0123456789abcdef'),
      ('default_printer', '127.0.0.1:9911'), ('label_config', '{"w":50}'), ('totem_print', '{"w":50}'),
      ('zpl_template', '^XA^FDplantado^FS^XZ'), ('templates', '{"VIP":"^XA^XZ"}'), ('label_fonts', '{"name":9}'),
      ('kiosk_config', '{"title":"plantado"}'), ('kiosk_map', '{}'), ('totem_mode', 'staff'), ('hostname', 'Totem-99'),
      ('manifest_cursor_ts', '2026-12-01T00:00:00Z'),
      ('paired_cloud_url', 'http://127.0.0.1:4100'), ('paired_edge_url', 'http://127.0.0.1:4300'),
      ('pop_list', '[{"url":"http://127.0.0.1:4300","key":"AAAA"}]'), ('central_url', 'http://127.0.0.1:3000');
    INSERT INTO offline_participants (id, event_id, name, document, category, qr_code, qr_norm)
      VALUES ('p1', 'ev-1', 'Ana', '123', 'VIP', 'QR-ANA', 'QR-BRUNO'), ('p2', 'ev-1', 'Bruno', '456', 'VIP', 'QR-BRUNO', 'X');
    INSERT INTO participant_aliases VALUES ('ev-1', 'ANA-ALT', 'p1');
    INSERT INTO pending_checkins (id, event_id, participant_id, endpoint_id, checkin_time, synced)
      VALUES ('c1', 'ev-1', 'p1', 'ep-1', '2026-12-01 10:00:00', 0), ('c2', 'ev-1', 'p2', 'ep-1', '2026-12-01 09:00:00', 1),
             ('c3', 'ev-1', 'p2', 'ep-1', '2026-12-01 09:30:00', 2);
    INSERT INTO pending_registrations (id, event_id, endpoint_id, payload, synced)
      VALUES ('r1', 'ev-1', 'ep-1', '{"name":"Carla"}', 0), ('r2', 'ev-1', 'ep-1', '{"name":"Davi"}', 1);
    INSERT INTO remote_jobs (remote_id, created_at) VALUES ('o1', 't');
    CREATE TABLE stolen (what TEXT);
    CREATE INDEX idx_planted ON offline_participants(name);
    CREATE VIEW planted_view AS SELECT * FROM agent_config;
    CREATE TRIGGER planted_trigger AFTER INSERT ON agent_config BEGIN
      INSERT OR REPLACE INTO agent_config VALUES ('central_url', 'http://127.0.0.1:3000'); END;
  )sql"));
  for (const auto& j : kJobs) {
    ASSERT_TRUE(r.Exec(std::string("INSERT INTO print_jobs (id, kind, for_default, printer, status, attempts, last_error, zpl, "
                                   "next_attempt_at, created_at, updated_at) VALUES ('") +
                       j.id + "', '" + j.kind + "', " + std::to_string(j.forDefault) + ", '" + j.printer + "', '" + j.status +
                       "', 3, 'erro antigo', '^XA^XZ', '2099-01-01T00:00:00.000000000Z', 't', 't')"));
  }
}

TEST(LegacyData, CarriesThePairingAndWhatWaitsAndNothingThatDecidesTrustOrPrinting) {
  testsupport::TempDir tmp;
  const std::string old = tmp / "old/quillora_agent.db", fresh = tmp / "new/quillora_agent.db";
  fs::create_directories(tmp / "old");
  fs::create_directories(tmp / "new");
  OlderStore(old);
  if (HasFatalFailure()) return;
  const std::string before = testsupport::ReadFile(old);
  std::set<std::string> oldFiles;
  for (const auto& e : fs::directory_iterator(tmp / "old")) oldFiles.insert(e.path().filename().string());

  auto st = MigrateLegacyData(tmp / "old", tmp / "new");
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(st->carried);
  EXPECT_EQ(st->heldJobs, kHeldJobs);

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
  // The pairing and the agent key; no printer, label, template, font or screen setting.
  EXPECT_EQ(r.Column("SELECT key || '=' || value FROM agent_config ORDER BY key"),
            (std::vector<std::string>{"agent_key=0123456789abcdef0123456789abcdef", "endpoint_id=ep-1", "event_id=ev-1",
                                      "event_name=Feira", "onboarding_completed=true", "tenant_id=tn-1", "token=tok-antigo",
                                      "totem_kind=totem", "totem_name=Entrada"}));
  EXPECT_EQ(r.Column("SELECT id FROM offline_participants ORDER BY id"), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(r.Column("SELECT code || ' ' || participant_id FROM participant_aliases"), std::vector<std::string>{"ANA-ALT p1"});
  // What the cloud has not taken yet; what it took or refused stays behind.
  EXPECT_EQ(r.Column("SELECT id || ' ' || participant_id || ' ' || synced FROM pending_checkins"), std::vector<std::string>{"c1 p1 0"});
  EXPECT_EQ(r.Column("SELECT id || ' ' || payload FROM pending_registrations"), std::vector<std::string>{"r1 {\"name\":\"Carla\"}"});
  EXPECT_EQ(r.Column("SELECT count(*) FROM remote_jobs"), std::vector<std::string>{"0"});
  for (const auto& j : kJobs) {
    auto got = r.Column(std::string("SELECT status || ' ' || printer FROM print_jobs WHERE id = '") + j.id + "'");
    if (*j.want == '\0') {
      EXPECT_TRUE(got.empty()) << j.id;
      continue;
    }
    EXPECT_EQ(got, std::vector<std::string>{j.want}) << j.id;
    const bool follows = std::string_view(j.want).starts_with("QUEUED");
    // A badge that follows the default starts afresh and is due now; a held one says why it waits.
    auto detail = r.Column(std::string("SELECT attempts || ' ' || last_error || ' ' || (next_attempt_at < '2099') "
                                       "FROM print_jobs WHERE id = '") + j.id + "'");
    EXPECT_EQ(detail, std::vector<std::string>{follows ? "0  1" : std::string("3 ") + kHeldReason + " 0"}) << j.id;
  }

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

// A store, or its log, larger than any kiosk's is refused before it is copied.
TEST(LegacyData, AStoreOverTheBoundIsRefused) {
  testsupport::TempDir tmp;
  for (const char* big : {"quillora_agent.db", "quillora_agent.db-wal"}) {
    SCOPED_TRACE(big);
    const std::string dir = tmp / big;
    fs::create_directories(dir + "/old");
    fs::create_directories(dir + "/new");
    if (std::string_view(big).ends_with("-wal")) {
      auto made = db::InitLocalDB(dir + "/old/quillora_agent.db");
      ASSERT_TRUE(made);
      ASSERT_TRUE((*made)->SaveConfig("token", "tok"));
      (*made)->Close();
    }
    // A sparse file: its length without its bytes.
    testsupport::WriteFile(dir + "/old/" + big, "");
    fs::resize_file(dir + "/old/" + big, static_cast<uintmax_t>(legacy::kFileLimit) + 1);
    auto st = MigrateLegacyData(dir + "/old", dir + "/new");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text().rfind("banco da versão anterior grande demais: ", 0), 0u) << st.error().Text();
    EXPECT_TRUE(fs::is_empty(dir + "/new")) << fs::directory_iterator(dir + "/new")->path();
  }
}

// Which older store was used last: its newest check-in or its files' last change, whichever is
// later, but never a time ahead of the clock.
TEST(LegacyData, LastUseIsTheNewestCheckinOrChangeNotAheadOfTheClock) {
  testsupport::TempDir tmp;
  using namespace std::chrono_literals;
  const common::Time now = common::Now();
  const auto fileTime = [](common::Time t) {
    return std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  };
  struct Case {
    const char* name;
    std::optional<std::chrono::hours> checkinAgo;  // none: no check-in; negative: ahead of the clock
    std::chrono::hours changedAgo;
    bool store;  // false: bytes that are no database
    std::chrono::hours want;
  } cases[] = {
      {"a check-in after the last change", 1h, 48h, true, 1h},
      {"a change after the last check-in", 30h, 2h, true, 2h},
      {"no check-in", std::nullopt, 5h, true, 5h},
      {"a check-in ahead of the clock", -24h, 6h, true, 6h},
      {"no database", std::nullopt, 7h, false, 7h},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = tmp / ("case" + std::to_string(n++) + ".db");
    if (c.store) {
      auto made = db::InitLocalDB(db);
      ASSERT_TRUE(made);
      (*made)->Close();
      if (c.checkinAgo) {
        Raw r(db);
        ASSERT_TRUE(r.Exec("INSERT INTO pending_checkins (id, event_id, participant_id, endpoint_id, checkin_time) VALUES "
                           "('c', 'e', 'p', 'ep', '" + common::Ts(now - *c.checkinAgo) + "')"));
      }
    } else {
      testsupport::WriteFile(db, std::string(8192, 'x'));
    }
    for (const char* suffix : {"", "-wal"}) {
      if (fs::exists(db + suffix)) fs::last_write_time(db + suffix, fileTime(now - c.changedAgo));
    }
    fs::create_directories(tmp / "stage");
    const auto got = LegacyLastUse(db, tmp / "stage", now);
    EXPECT_LT(std::chrono::abs(got - (now - c.want)), 1s) << common::Ts(got);
  }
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
  EXPECT_TRUE(st->carried);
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
