// Older per-user installs met by the install on a simulated Windows machine, with the real agent
// binary and the real service-manager stand-in: a standard user's store chooses no printer for the
// service and prints nothing of its own, and of two older installs the one last used is carried and
// the other is kept where it is, named in the summary. Runs in a network namespace of its own (the
// install checks 127.0.0.1:8080).

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "common/timefmt.h"
#include "db/store.h"
#include "fake_printer.h"
#include "sim_rig.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr uid_t kUser = 1000;  // a standard user of the kiosk PC
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Every row of the first column of `sql` in the store at `db`, as text.
std::vector<std::string> Column(const std::string& db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(h);
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out.emplace_back(t != nullptr ? t : "<null>");
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

void Exec(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << (err ? err : "?");
  sqlite3_free(err);
  sqlite3_close(h);
}

// The files of a folder by name, with their bytes.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out[e.path().filename().string()] = testsupport::ReadFile(e.path());
  return out;
}

std::string LegacyDir(const SimRig& rig, const std::string& user) {
  return rig.C("Users/" + user + "/AppData/Local/Programs/QuilloraTotem");
}

// An older install's store in `user`'s profile, paired with `token`, its files last changed `ago`
// before now, the profile and all in it the user's own.
std::string OlderStore(const SimRig& rig, const std::string& user, const std::string& token, const std::string& extraSql,
                       std::chrono::hours ago) {
  const std::string data = LegacyDir(rig, user) + "/data", db = data + "/quillora_agent.db";
  fs::create_directories(data);
  {
    auto store = db::InitLocalDB(db);
    EXPECT_TRUE(store) << store.error().Text();
    if (!store) return db;
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"token", token}, {"event_id", "ev-" + user}, {"endpoint_id", "ep-" + user}, {"agent_key", kKey}}) {
      EXPECT_TRUE((*store)->SaveConfig(k, v));
    }
    (*store)->Close();
  }
  if (!extraSql.empty()) Exec(db, extraSql);
  fs::create_directories(rig.C("Users/" + user + "/Desktop"));
  testsupport::WriteFile(rig.C("Users/" + user + "/Desktop/Quillora Totem.lnk"), "old shortcut");
  const auto changed = std::chrono::file_clock::now() - ago;
  for (const auto& e : fs::recursive_directory_iterator(rig.C("Users/" + user))) {
    if (e.is_regular_file()) fs::last_write_time(e.path(), changed);
    EXPECT_EQ(::lchown(e.path().c_str(), kUser, kUser), 0) << e.path();
  }
  EXPECT_EQ(::lchown(rig.C("Users/" + user).c_str(), kUser, kUser), 0);
  return db;
}

std::string Summary(const SimRig& rig) {
  auto boxes = rig.Boxes();
  return boxes.empty() ? "" : boxes.back().value("text", "");
}

bool Healthy() { return Get(8080, "/health").first == 200; }

void RequireOwnNetwork() {
  std::error_code a, b;
  if (fs::read_symlink("/proc/self/ns/net", a) == fs::read_symlink("/proc/" + std::to_string(getppid()) + "/ns/net", b) || a || b)
    GTEST_FAIL() << "rode este teste em um namespace de rede próprio (unshare -n), fora do de quem o iniciou";
}

// A standard user's older install whose store names the user's own printer as the default, with a
// visitor's badge queued for the default (so, then, for that printer) and raw bytes for that printer
// by name, and a badge template, fonts and a screen layout of their own. The install keeps the
// pairing, the participant and the unsent check-in; the service's printer stays its own; the badge
// prints only on the printer the operator then chooses; the raw bytes wait, held, and nothing ever
// reaches the user's printer.
TEST(LegacyE2E, AStandardUsersStoreChoosesNoPrinterAndPrintsNothingOfItsOwn) {
  RequireOwnNetwork();
  if (HasFatalFailure()) return;
  SimRig rig;
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  fakes::FakePrinter theirs, operators;
  const std::string t = theirs.Target();
  OlderStore(rig, "aluno", "tok-aluno",
             "INSERT INTO agent_config VALUES ('default_printer', '" + t + "'), ('zpl_template', '^XA^FDdo aluno^FS^XZ'), "
             "('templates', '{\"VIP\":\"^XA^FDdo aluno^FS^XZ\"}'), ('label_fonts', '{\"name\":9}'), "
             "('kiosk_config', '{\"title\":\"do aluno\"}');"
             "INSERT INTO offline_participants (id, event_id, name, document, category, qr_code) "
             "VALUES ('p1', 'ev-aluno', 'Ana', '123', 'VIP', 'QR-ANA');"
             "INSERT INTO pending_checkins (id, event_id, participant_id, endpoint_id, checkin_time) "
             "VALUES ('c1', 'ev-aluno', 'p1', 'ep-aluno', '" + common::Ts(common::Now() - 1h) + "');"
             "INSERT INTO print_jobs (id, kind, participant_id, checkin_id, printer, zpl, for_default, next_attempt_at, "
             "created_at, updated_at) VALUES "
             "('job-badge', 'CHECKIN', 'p1', 'c1', '" + t + "', '^XA^FDAna^FS^XZ', 1, 't', 't', 't'), "
             "('job-raw', 'RAW', '', '', '" + t + "', '^XA^FDdo aluno^FS^XZ', 0, 't', 't', 't');",
             1h);
  if (HasFatalFailure()) return;

  rig.Answers({6, 7});  // install: yes; a self-service kiosk: no
  ASSERT_EQ(InstallWith(rig, QUILLORA_AGENT_BIN, "install"), 0);
  ASSERT_TRUE(testsupport::WaitFor(Healthy, 30s, 100ms)) << rig.Service().dump();
  const std::string summary = Summary(rig), db = rig.DataRoot() + "/data/quillora_agent.db";
  EXPECT_NE(summary.find("• O pareamento do totem foi mantido (não precisa parear de novo)."), std::string::npos) << summary;
  EXPECT_NE(summary.find("• Impressões da versão anterior que ficaram na fila sem imprimir (pediam uma impressora própria ou "
                         "não eram crachás): 1. Estão marcadas como falha"),
            std::string::npos)
      << summary;

  // The service prints on its own default, never restored from the user's store.
  const std::string log = rig.DataRoot() + "/logs/agent.log";
  EXPECT_EQ(testsupport::ReadFile(log).find("Impressora padrão restaurada"), std::string::npos) << testsupport::ReadFile(log);
  httplib::Client agent("127.0.0.1", 8080);
  agent.set_read_timeout(10);
  auto status = agent.Get("/api/v1/status", {{"X-Agent-Key", kKey}});
  ASSERT_TRUE(status && status->status == 200) << (status ? status->body : "sem resposta");
  EXPECT_EQ(json::parse(status->body, nullptr, false).value("default_printer", "?"), "Zebra") << status->body;
  EXPECT_EQ(Column(db, "SELECT key FROM agent_config WHERE key IN ('default_printer', 'zpl_template', 'templates', "
                       "'label_fonts', 'kiosk_config')"),
            std::vector<std::string>{});
  EXPECT_EQ(Column(db, "SELECT id FROM pending_checkins WHERE synced = 0"), std::vector<std::string>{"c1"});
  EXPECT_EQ(Column(db, "SELECT name FROM offline_participants"), std::vector<std::string>{"Ana"});
  EXPECT_EQ(Column(db, "SELECT status || ' ' || printer FROM print_jobs WHERE id = 'job-raw'"),
            std::vector<std::string>{"FAILED " + t});

  // The operator chooses the printer: the visitor's badge prints there, the raw bytes do not.
  auto chosen = agent.Post("/api/v1/printer/default", {{"X-Agent-Key", kKey}}, json{{"target", operators.Target()}}.dump(),
                           "application/json");
  ASSERT_TRUE(chosen && chosen->status == 200) << (chosen ? chosen->body : "sem resposta");
  ASSERT_TRUE(operators.WaitForJobs(1, 60s)) << testsupport::ReadFile(log);
  EXPECT_EQ(operators.Jobs()[0].bytes, "^XA^FDAna^FS^XZ");
  EXPECT_TRUE(testsupport::WaitFor(
      [&] { return Column(db, "SELECT status FROM print_jobs WHERE id = 'job-badge'") == std::vector<std::string>{"DONE"}; }, 30s,
      100ms));
  EXPECT_EQ(theirs.JobCount(), 0u);
  EXPECT_EQ(theirs.StatusQueries(), 0);
  EXPECT_EQ(operators.JobCount(), 1u);
  EXPECT_EQ(Column(db, "SELECT status FROM print_jobs WHERE id = 'job-raw'"), std::vector<std::string>{"FAILED"});
}

// Two older installs: one in a profile that sorts first, paired but untouched for two days, and
// the operator's, with a check-in an hour old not yet sent. The operator's is carried, unsent
// check-in and all, and removed; the other is kept as it was, and the summary says where.
TEST(LegacyE2E, OfTwoOlderInstallsTheOneLastUsedIsCarriedAndTheOtherKept) {
  RequireOwnNetwork();
  if (HasFatalFailure()) return;
  SimRig rig;
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  const std::string first = OlderStore(rig, "aaa", "tok-aaa", "", 48h);
  OlderStore(rig, "operador", "tok-operador",
             "INSERT INTO offline_participants (id, event_id, name, document, category, qr_code) "
             "VALUES ('p1', 'ev-operador', 'Ana', '123', 'VIP', 'QR-ANA');"
             "INSERT INTO pending_checkins (id, event_id, participant_id, endpoint_id, checkin_time) "
             "VALUES ('c-operador', 'ev-operador', 'p1', 'ep-operador', '" + common::Ts(common::Now() - 1h) + "');",
             1h);
  if (HasFatalFailure()) return;
  const auto firstFiles = Files(fs::path(first).parent_path());
  ASSERT_FALSE(firstFiles.empty());

  rig.Answers({6, 7});
  ASSERT_EQ(InstallWith(rig, QUILLORA_AGENT_BIN, "install"), 0);
  const std::string summary = Summary(rig), db = rig.DataRoot() + "/data/quillora_agent.db";
  EXPECT_EQ(Column(db, "SELECT value FROM agent_config WHERE key = 'token'"), std::vector<std::string>{"tok-operador"});
  EXPECT_EQ(Column(db, "SELECT id FROM pending_checkins WHERE synced = 0"), std::vector<std::string>{"c-operador"});
  EXPECT_NE(summary.find("• O pareamento do totem foi mantido (não precisa parear de novo)."), std::string::npos) << summary;
  EXPECT_NE(summary.find("• Versão anterior removida de " + LegacyDir(rig, "operador")), std::string::npos) << summary;
  EXPECT_FALSE(fs::exists(LegacyDir(rig, "operador")));
  EXPECT_NE(summary.find("• A versão anterior em " + LegacyDir(rig, "aaa") + " foi mantida onde está, com os seus dados: os "
                         "dados trazidos foram os de " + LegacyDir(rig, "operador") + ", usada mais recentemente."),
            std::string::npos)
      << summary;
  EXPECT_EQ(Files(fs::path(first).parent_path()), firstFiles);
  // The shortcuts go from both profiles.
  EXPECT_FALSE(fs::exists(rig.C("Users/aaa/Desktop/Quillora Totem.lnk")));
  EXPECT_FALSE(fs::exists(rig.C("Users/operador/Desktop/Quillora Totem.lnk")));
  ASSERT_TRUE(testsupport::WaitFor(Healthy, 30s, 100ms)) << rig.Service().dump();
  EXPECT_NE(testsupport::ReadFile(rig.DataRoot() + "/logs/agent.log").find("evento ev-operador, endpoint ep-operador"),
            std::string::npos);
}

}  // namespace
}  // namespace hosttest
