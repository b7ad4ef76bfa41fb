// The agent binary at the edges of its machine: a second copy on the same data folder, a stop
// while another program holds the database, a check-in whose page gave up, a disk that fills up.

#include <signal.h>
#include <sqlite3.h>
#include <sys/statvfs.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"
#include "db/store.h"
#include "db/store_testing.h"

namespace agenttest {
namespace limits {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr const char* kKey = "chave-de-teste-0123456789";

httplib::Result PostCheckin(int port, const std::string& code, httplib::Headers extra = {}) {
  httplib::Client api("127.0.0.1", port);
  api.set_read_timeout(60);
  extra.emplace("X-Agent-Key", kKey);
  return api.Post("/api/v1/checkin", extra, nlohmann::json{{"code", code}}.dump(), "application/json");
}

std::map<std::string, std::string> KeyEnv() { return {{"AGENT_KEY", kKey}}; }

class AgentLimits : public ::testing::Test {
 protected:
  AgentLimits() { SeedParticipants(db_); }
  // Starts `agent` on the seeded database and waits until it serves on `port`.
  void Serve(AgentRun& agent, int port) {
    agent.Start({"-port", std::to_string(port), "-db", db_, "-no-browser", "-printer", "sala-sem-impressora"}, KeyEnv());
    ASSERT_TRUE(testsupport::WaitFor([&] { return Healthy(port); }, 20s)) << agent.Log();
  }
  static void StopCleanly(AgentRun& agent) {
    agent.child().Signal(SIGTERM);
    EXPECT_EQ(agent.child().Wait(20s), 0) << agent.Log();
  }
  TempDir dir_;
  // A folder whose name has a backslash, as every Windows path does: what the agent tells a person
  // names it as it is, never with its backslashes doubled.
  const std::string db_ = dir_ / "dados\\totem/quillora_agent.db";
  const int port_ = testsupport::FreePort();
};

// A second copy on the same data folder (another port) leaves at once with a message naming the
// folder as it is, before it opens the database: the first copy's badge in flight stays its own.
TEST_F(AgentLimits, ASecondCopyOnTheSameDataFolderExitsAndTouchesNothing) {
  AgentRun first(dir_);
  ASSERT_NO_FATAL_FAILURE(Serve(first, port_));
  const std::string& db = db_;

  // A badge the first copy is sending now (no worker of its own touches a job in that state).
  {
    db::testing::Raw raw(db_);  // another program on the file
    ASSERT_EQ(raw.Exec("INSERT INTO print_jobs(id, kind, printer, zpl, status, attempts, next_attempt_at, created_at, "
                       "updated_at) VALUES('job-no-ar', 'CHECKIN', '127.0.0.1:9', '^XA^XZ', 'PRINTING', 1, "
                       "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')"),
              "");
  }

  AgentRun second(dir_);
  const int status = second.RunToEnd({"-port", std::to_string(testsupport::FreePort()), "-db", db_, "-no-browser"}, 20s,
                                     KeyEnv());
  const std::string said = second.Log() + second.Out();
  EXPECT_EQ(status, 1) << said;
  const std::string folder = std::filesystem::canonical(dir_ / "dados\\totem").string();
  EXPECT_NE(said.find("outra cópia do agente já está usando a pasta de dados \"" + folder + "\""), std::string::npos)
      << said;
  EXPECT_EQ(said.find("[LocalDB]"), std::string::npos) << "a segunda cópia abriu o banco\n" << said;
  EXPECT_EQ(said.find("Impressora alvo"), std::string::npos) << said;
  EXPECT_EQ(QueryText(db, "SELECT status FROM print_jobs WHERE id='job-no-ar'"), "PRINTING");
  EXPECT_EQ(QueryText(db, "SELECT last_error FROM print_jobs WHERE id='job-no-ar'"), "");

  // The first copy goes on serving, and its stop lets the folder go for the next start.
  EXPECT_TRUE(Healthy(port_));
  ASSERT_NO_FATAL_FAILURE(StopCleanly(first));
  AgentRun third(dir_);
  ASSERT_NO_FATAL_FAILURE(Serve(third, testsupport::FreePort()));
  StopCleanly(third);
}

// The page's deadline reaches the binary: past it the check-in answers 504 and stores nothing; in
// time, the same participant checks in. The header is allowed in a preflight.
TEST_F(AgentLimits, ACheckinPastThePagesDeadlineIsNotRegistered) {
  AgentRun agent(dir_);
  ASSERT_NO_FATAL_FAILURE(Serve(agent, port_));
  const int port = port_;
  const std::string& db = db_;

  const auto past = std::chrono::duration_cast<std::chrono::milliseconds>(
                        (std::chrono::system_clock::now() - 2s).time_since_epoch())
                        .count();
  auto late = PostCheckin(port, "QR-2", {{"X-Request-Deadline", std::to_string(past)}});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 504) << late->body;
  EXPECT_EQ(nlohmann::json::parse(late->body),
            nlohmann::json({{"status", "deadline_passed"},
                            {"error", "O totem demorou demais para responder e o check-in não foi registrado. Tente de "
                                      "novo."}}));
  EXPECT_EQ(QueryText(db, "SELECT checked_in FROM offline_participants WHERE id='p-2'"), "0");
  EXPECT_EQ(QueryText(db, "SELECT count(*) FROM print_jobs"), "0");
  auto inTime = PostCheckin(port, "QR-2", {{"X-Request-Deadline", std::to_string(past + 600000)}});
  ASSERT_TRUE(inTime);
  EXPECT_EQ(inTime->status, 200) << inTime->body;

  httplib::Client api("127.0.0.1", port);
  auto pre = api.Options("/api/v1/checkin", {{"Origin", "http://localhost:5173"},
                                            {"Access-Control-Request-Method", "POST"},
                                            {"Access-Control-Request-Headers", "x-request-deadline"}});
  ASSERT_TRUE(pre);
  EXPECT_NE(pre->get_header_value("Access-Control-Allow-Headers").find("X-Request-Deadline"), std::string::npos);
  StopCleanly(agent);
}

// SIGTERM while another program holds the database's write lock and check-ins already wait for
// it: the agent ends within the 20 s a service stop is given, every check-in is answered before it
// ends (one not stored in Portuguese, never SQLite's own text), and no check-in it did not answer
// with success is stored once the lock is free.
TEST_F(AgentLimits, AStopWhileAnotherProgramHoldsTheDatabaseEndsInTime) {
  AgentRun agent(dir_);
  ASSERT_NO_FATAL_FAILURE(Serve(agent, port_));
  const int port = port_;
  const std::string& db = db_;

  db::testing::Raw other(db_);  // another program on the file
  ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), "");
  std::vector<std::future<std::pair<int, std::string>>> answers;
  for (const char* code : {"QR-1", "QR-2", "QR-3"}) {
    answers.push_back(std::async(std::launch::async, [port, code] {
      auto r = PostCheckin(port, code);
      return r ? std::pair{r->status, r->body} : std::pair{0, std::string()};
    }));
  }
  // The check-ins wait for the lock: nothing answers them.
  EXPECT_FALSE(testsupport::WaitFor([&] { return answers[0].wait_for(0s) == std::future_status::ready; }, 500ms))
      << agent.Log();

  const auto stop = std::chrono::steady_clock::now();
  agent.child().Signal(SIGTERM);
  auto status = agent.child().Wait(20s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stop);
  ASSERT_TRUE(status.has_value()) << "o agente não terminou em 20 s\n" << agent.Log();
  EXPECT_EQ(*status, 0) << agent.Log();
  std::cout << "parada com o banco preso por outro programa: " << took.count() << " ms\n";

  // Every check-in ended before the agent did.
  const std::string log = agent.Log();
  const size_t ended = log.find("👋 Agente encerrado.");
  ASSERT_NE(ended, std::string::npos) << log;
  EXPECT_EQ(log.find("POST /api/v1/checkin", ended), std::string::npos) << log;

  // Each was answered, and one that was not stored says so in words the visitor reads.
  int successes = 0;
  for (auto& a : answers) {
    const auto [status, body] = a.get();
    EXPECT_NE(status, 0) << log;
    if (status == 200) {
      ++successes;
      continue;
    }
    EXPECT_EQ(body.find("locked"), std::string::npos) << body;
    EXPECT_NE(body.find("ocupado por outro programa"), std::string::npos) << body;
  }
  ASSERT_EQ(other.Exec("COMMIT"), "");
  EXPECT_EQ(QueryText(db, "SELECT count(*) FROM offline_participants WHERE checked_in = 1"), std::to_string(successes));
  EXPECT_EQ(QueryText(db, "SELECT count(*) FROM print_jobs"), std::to_string(successes));
  EXPECT_EQ(QueryText(db, "PRAGMA integrity_check"), "ok");
}

// How this machine lets the test give the agent a small disk of its own: a tmpfs in a mount
// namespace (as root, or inside a user namespace); empty when it cannot.
std::vector<std::string> OwnDiskLauncher() {
  for (std::vector<std::string> w : {std::vector<std::string>{"/usr/bin/unshare", "-m"}, {"/usr/bin/unshare", "-Urm"}}) {
    if (!std::filesystem::exists(w.front())) break;
    std::string probe;
    for (const auto& part : w) probe += part + " ";
    probe += "sh -c 'mount -t tmpfs -o size=1m tmpfs /mnt' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return w;
  }
  return {};
}

// Writes into `path` until the disk is full.
void FillDisk(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(64 * 1024, 'x');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
  // The last bytes that fit, a few at a time.
  out.clear();
  for (int i = 0; i < 4096 && out.write("x", 1) && out.flush(); ++i) {
  }
}

// The database's disk fills up while the agent runs: the check-in answers 507 with a Portuguese
// text, `/api/v1/status` reports the storage at fault, the log says the cause once; once there is
// room again the next check-in is stored and the status is well.
TEST_F(AgentLimits, AFullDiskIsReportedUntilAWriteSucceedsAgain) {
  const auto launcher = OwnDiskLauncher();
  if (launcher.empty()) GTEST_SKIP() << "esta máquina não deixa o teste montar um tmpfs próprio (unshare -m)";
  const std::string& seed = db_;
  const int port = port_;
  {
    // A participant whose row is large: checking it in rewrites about a megabyte.
    auto store = db::InitLocalDB(seed);
    ASSERT_TRUE(store) << store.error().Text();
    db::ParticipantRecord big;
    big.ID = "p-grande";
    big.EventID = "ev-1";
    big.Name = "Participante Grande";
    big.QRCode = "QR-GRANDE";
    big.CustomFields = nlohmann::json{{"notas", std::string(1 << 20, 'n')}}.dump();
    ASSERT_TRUE((*store)->UpsertParticipants("ev-1", {big}));
    (*store)->Close();
  }
  const std::string data = dir_ / "disco";
  std::filesystem::create_directories(data);
  std::vector<std::string> wrapper = launcher;
  for (const char* part : {"/bin/sh", "-c",
                           "d=$1; s=$2; shift 2; mount -t tmpfs -o size=8m tmpfs \"$d\" && cp \"$s\" \"$d/\" && exec \"$@\"",
                           "sh"})
    wrapper.push_back(part);
  wrapper.push_back(data);
  wrapper.push_back(seed);
  AgentRun agent(dir_);
  agent.StartWrapped(wrapper, {"-port", std::to_string(port), "-db", data + "/quillora_agent.db", "-no-browser", "-printer",
                               "sala-sem-impressora"},
                     KeyEnv());
  ASSERT_TRUE(testsupport::WaitFor([&] { return Healthy(port); }, 20s)) << agent.Log();

  httplib::Client api("127.0.0.1", port);
  api.set_read_timeout(30);
  const httplib::Headers key{{"X-Agent-Key", kKey}};
  auto storage = [&] {
    auto r = api.Get("/api/v1/status", key);
    return r ? nlohmann::json::parse(r->body, nullptr, false)["storage"] : nlohmann::json();
  };
  EXPECT_EQ(storage(), nlohmann::json({{"ok", true}, {"problem", ""}}));

  // The agent's own view of its folder, through its mount namespace.
  const std::string filler = "/proc/" + std::to_string(agent.child().pid()) + "/root" + data + "/enchimento";
  FillDisk(filler);
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(("/proc/" + std::to_string(agent.child().pid()) + "/root" + data).c_str(), &fs), 0);
  ASSERT_LT(fs.f_bavail * fs.f_frsize, 64u * 1024) << "o disco do agente não encheu";

  for (int i = 0; i < 2; ++i) {
    auto full = PostCheckin(port, "QR-GRANDE");
    ASSERT_TRUE(full);
    ASSERT_EQ(full->status, 507) << full->body;
    auto body = nlohmann::json::parse(full->body);
    EXPECT_EQ(body["status"], "storage_full");
    const std::string text = body.value("error", "");
    EXPECT_NE(text.find("sem espaço livre no disco"), std::string::npos) << text;
    EXPECT_NE(text.find("equipe técnica"), std::string::npos) << text;
  }
  auto st = storage();
  EXPECT_EQ(st["ok"], false) << st;
  EXPECT_NE(st.value("problem", "").find("disco"), std::string::npos) << st;
  const std::string log = agent.Log();
  const size_t cause = log.find("database or disk is full");
  ASSERT_NE(cause, std::string::npos) << log;
  EXPECT_EQ(log.find("database or disk is full", cause + 1), std::string::npos) << "a causa apareceu mais de uma vez\n" << log;
  EXPECT_NE(log.find("POST /api/v1/checkin -> 507"), std::string::npos) << log;

  // Room again: the next write is stored and clears the fault.
  std::filesystem::remove(filler);
  auto ok = PostCheckin(port, "QR-1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(storage(), nlohmann::json({{"ok", true}, {"problem", ""}}));
  StopCleanly(agent);
}

}  // namespace limits
}  // namespace agenttest
