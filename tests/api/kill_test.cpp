// Every answered check-in survives a SIGKILL of the agent at a random moment: after a restart its
// participant is flagged, its pending check-in row exists and so does its job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "api_harness.h"
#include "process.h"

namespace apitest {
namespace {

using namespace std::chrono_literals;

// 2000 codes are shared across all rounds. Each round kills the agent after a random short run, so
// the rounds together usually answer only part of them.
constexpr int kParticipants = 2000;
constexpr int kRounds = 12;
constexpr int kThreads = 8;

// The ids a 200 answer returned, which the final database checks look up.
struct Answered {
  std::string participant, checkin_id, job_id;
};

// Runs a query and returns the first column of its first row, or -1 when no row comes back. The
// callers compare it with 1 or 0.
int64_t Count(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

// Seeds 2000 participants, then repeatedly starts the agent, fires check-ins from 8 threads and
// SIGKILLs it after 20–250 ms. It then checks in the raw SQLite file that every answered check-in
// left its flag, its pending row and its job, and that no partial state exists.
TEST(Kill, EveryAnsweredCheckinSurvivesSigkill) {
  testsupport::TempDir dir;
  const std::string db_path = dir / "agent.db";
  {
    // Seeding is done through the store directly and closed before any agent starts, so each agent
    // process finds the participants already on disk.
    auto store = db::InitLocalDB(db_path);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE((*store)->SaveConfig("event_id", "ev1").has_value());
    std::vector<db::ParticipantRecord> all;
    for (int i = 0; i < kParticipants; ++i) {
      db::ParticipantRecord p;
      p.ID = "p" + std::to_string(i);
      p.EventID = "ev1";
      p.Name = "Pessoa " + std::to_string(i);
      p.QRCode = "K" + std::to_string(i);
      all.push_back(p);
    }
    ASSERT_TRUE((*store)->UpsertParticipants("ev1", all).has_value());
    (*store)->Close();
  }

  // A fixed seed makes the kill delays repeat from run to run.
  std::mt19937 rng(20261215);
  // Shared across rounds, so each code is sent at most once in the whole test. A code sent just as
  // the agent dies is never retried.
  std::atomic<int> next{0};
  std::mutex mu;
  std::vector<Answered> answered;
  for (int round = 0; round < kRounds && next < kParticipants; ++round) {
    const int port = testsupport::FreePort();
    testsupport::Child child = StartAgent(db_path, port);
    // Waits up to 10 s for the fresh process to answer /health before sending check-ins.
    ASSERT_TRUE(testsupport::WaitFor([&] { return Call(port, "GET", "/health", {}, {}).status == 200; }, 10s));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        while (!stop) {
          // The atomic increment hands each thread a distinct participant number.
          int n = next++;
          if (n >= kParticipants) return;
          Answer a = Call(port, "POST", "/api/v1/checkin", "{\"code\":\"K" + std::to_string(n) + "\"}");
          if (a.status == 0) return;  // the server is gone
          // Only 200 answers are recorded. A request cut off by the kill may or may not have been
          // stored, and only the global consistency queries below cover such requests.
          if (a.status == 200) {
            std::lock_guard<std::mutex> lock(mu);
            answered.push_back({a.json["participant"]["id"], a.json["checkin_id"], a.json["job"]["id"]});
          }
        }
      });
    }
    // Gives the threads a random 20–250 ms to work before the kill, so the kill lands at different
    // points of a check-in.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 250)(rng)));
    child.Signal(SIGKILL);
    // Set after the kill. Threads blocked in a call return through the status-0 path, and any
    // others stop at their next loop check.
    stop = true;
    for (auto& t : threads) t.join();
    // The process must be reaped before the next round reopens the same database file.
    ASSERT_TRUE(child.Wait(5s).has_value());
  }
  // Ensures the kills did not all land too early for the test to prove anything.
  ASSERT_GT(answered.size(), 20u);
  RecordProperty("answered", static_cast<int>(answered.size()));

  // Restart: the store opens (recovering the write-ahead log) and the server answers.
  const int port = testsupport::FreePort();
  testsupport::Child child = StartAgent(db_path, port);
  ASSERT_TRUE(testsupport::WaitFor([&] { return Call(port, "GET", "/health", {}, {}).status == 200; }, 10s));
  // Turns the stored participant id "pN" back into its code "KN". Checking in again must give 409,
  // because the flag survived the kill.
  const std::string again = "K" + answered.front().participant.substr(1);
  EXPECT_EQ(Call(port, "POST", "/api/v1/checkin", "{\"code\":\"" + again + "\"}").status, 409);
  // Killed again so no agent holds the file while the test reads it with SQLite.
  child.Signal(SIGKILL);
  child.Wait(5s);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  for (const auto& a : answered) {
    // The single row's checked_in column must be 1. The result is -1 if the participant row is
    // missing.
    EXPECT_EQ(Count(db, "SELECT checked_in FROM offline_participants WHERE id = '" + a.participant + "'"), 1)
        << a.participant;
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM pending_checkins WHERE id = '" + a.checkin_id + "'"), 1) << a.checkin_id;
    // The job must exist and also point back to the same check-in id.
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM print_jobs WHERE id = '" + a.job_id + "' AND checkin_id = '" +
                            a.checkin_id + "'"),
              1)
        << a.job_id;
  }
  // Nothing half-done either: no check-in row without its flag, no flag without its row and job.
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM pending_checkins c JOIN offline_participants p ON p.id = c.participant_id "
                      "WHERE p.checked_in = 0"),
            0);
  // Catches a flag that was written without the check-in row that should have come with it.
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM offline_participants p WHERE p.checked_in = 1 AND NOT EXISTS "
                      "(SELECT 1 FROM pending_checkins c WHERE c.participant_id = p.id)"),
            0);
  // One job per pending check-in: equal totals rule out orphan jobs and check-ins without a job.
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM pending_checkins"), Count(db, "SELECT COUNT(*) FROM print_jobs"));
  sqlite3_close(db);
}

}  // namespace
}  // namespace apitest
