// What a check-in commits when its client stops waiting or the disk is full: the page's deadline
// header, checked again inside the store's transaction, and the storage fault in the answer, the
// status and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "api_harness.h"
#include "common/log.h"
#include "db/store_testing.h"

namespace apitest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const json kDeadlinePassed = {
    {"status", "deadline_passed"},
    {"error", "O totem demorou demais para responder e o check-in não foi registrado. Tente de novo."}};

Answer CheckinWith(const Harness& h, const std::string& code, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> headers{{"X-Agent-Key", kKey}};
  for (const auto& [k, v] : extra) headers[k] = v;
  return Call(h.port(), "POST", "/api/v1/checkin", json{{"code", code}}.dump(), headers);
}

class CheckinLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 40; ++i) h_.AddParticipant("p" + std::to_string(i), "Pessoa " + std::to_string(i), "QR" + std::to_string(i));
  }
  std::string Stored(const std::string& sql) {
    db::testing::Raw raw(h_.dbPath());
    return raw.One(sql);
  }
  Harness h_;
};

TEST_F(CheckinLimits, TheDeadlineHeaderDecidesWhetherTheCheckinIsCommitted) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"sem cabeçalho", {}, 200},
      {"prazo futuro", {{"X-Request-Deadline", EpochMs(now + 10min)}}, 200},
      {"prazo passado", {{"X-Request-Deadline", EpochMs(now - 1s)}}, 504},
      {"prazo muito antigo", {{"X-Request-Deadline", "1"}}, 504},
      // A value that is no plain count of milliseconds is ignored.
      {"letras", {{"X-Request-Deadline", "amanhã"}}, 200},
      {"negativo", {{"X-Request-Deadline", "-5"}}, 200},
      {"com sinal", {{"X-Request-Deadline", "+" + EpochMs(now - 1s)}}, 200},
      {"fração", {{"X-Request-Deadline", EpochMs(now - 1s) + ".5"}}, 200},
      {"vazio", {{"X-Request-Deadline", ""}}, 200},
      {"fora do alcance", {{"X-Request-Deadline", "99999999999999999999"}}, 200},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "p" + std::to_string(++n);
    Answer a = CheckinWith(h_, "QR" + std::to_string(n), c.headers);
    ASSERT_EQ(a.status, c.status) << a.body;
    if (c.status == 504) {
      EXPECT_EQ(a.json, kDeadlinePassed) << a.body;
      EXPECT_EQ(Stored("SELECT checked_in FROM offline_participants WHERE id='" + id + "'"), "0");
      EXPECT_EQ(Stored("SELECT count(*) FROM print_jobs WHERE participant_id='" + id + "'"), "0");
      EXPECT_EQ(Stored("SELECT count(*) FROM pending_checkins WHERE participant_id='" + id + "'"), "0");
      // Nothing was taken: the same participant checks in once the page asks again in time.
      EXPECT_EQ(CheckinWith(h_, "QR" + std::to_string(n), {}).status, 200);
    } else {
      EXPECT_EQ(a.json["status"], "success") << a.body;
    }
  }
}

// The deadline passes while the check-in waits for the database lock that another program holds:
// once the lock is free, the check-in commits nothing and answers 504.
TEST_F(CheckinLimits, ADeadlineThatPassesWhileTheStoreWaitsCommitsNothing) {
  auto answer = SentWhileLockedPastDeadline(
      h_.dbPath(), [&](auto deadline) { return CheckinWith(h_, "QR7", {{"X-Request-Deadline", EpochMs(deadline)}}); });
  ASSERT_TRUE(answer.has_value());
  const Answer& a = *answer;
  EXPECT_EQ(a.status, 504) << a.body;
  EXPECT_EQ(a.json, kDeadlinePassed) << a.body;
  EXPECT_EQ(Stored("SELECT checked_in FROM offline_participants WHERE id='p7'"), "0");
  EXPECT_EQ(Stored("SELECT count(*) FROM print_jobs"), "0");
}

// A disk that fills up: the file may not grow past its pages now. The check-ins that need a new
// page answer 507 in Portuguese, the status says the storage is at fault and the cause is logged
// once; once a write succeeds again, all is well.
TEST_F(CheckinLimits, AFullDiskAnswers507AndTheStatusReportsItUntilAWriteSucceeds) {
  common::LogCapture logs;
  EXPECT_EQ(h_.Get("/api/v1/status").json["storage"], json({{"ok", true}, {"problem", ""}}));
  const std::string pages = db::StoreTestAccess::One(h_.store(), "PRAGMA page_count");
  ASSERT_EQ(db::StoreTestAccess::One(h_.store(), "PRAGMA max_page_count = " + pages), pages);
  int full = 0, ok = 0, next = 1;
  while (full < 2 && next <= 40) {
    Answer a = CheckinWith(h_, "QR" + std::to_string(next++), {});
    if (a.status == 200) {
      ASSERT_EQ(full, 0) << "um check-in gravou com o disco cheio";
      ++ok;
      continue;
    }
    ASSERT_EQ(a.status, 507) << a.body;
    EXPECT_EQ(a.json["status"], "storage_full") << a.body;
    const std::string text = a.json.value("error", "");
    EXPECT_NE(text.find("sem espaço livre no disco"), std::string::npos) << text;
    EXPECT_NE(text.find("não foi registrado"), std::string::npos) << text;
    EXPECT_NE(text.find("equipe técnica"), std::string::npos) << text;
    EXPECT_EQ(text.find("full"), std::string::npos) << text;
    EXPECT_EQ(Stored("SELECT checked_in FROM offline_participants WHERE id='p" + std::to_string(next - 1) + "'"), "0");
    ++full;
  }
  ASSERT_EQ(full, 2) << "o limite de páginas nunca foi alcançado";
  json storage = h_.Get("/api/v1/status").json["storage"];
  EXPECT_EQ(storage["ok"], false) << storage;
  EXPECT_NE(storage["problem"].get<std::string>().find("disco"), std::string::npos) << storage;
  // The cause, once for both failures.
  const std::string log = logs.Text();
  size_t first = log.find("database or disk is full");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("database or disk is full", first + 1), std::string::npos) << log;

  ASSERT_EQ(db::StoreTestAccess::One(h_.store(), "PRAGMA max_page_count = 1073741823"), "1073741823");
  Answer again = CheckinWith(h_, "QR" + std::to_string(next - 1), {});
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(h_.Get("/api/v1/status").json["storage"], json({{"ok", true}, {"problem", ""}}));
}

// A walk-up registration on a full disk gets the same kind of answer, with its own text.
TEST_F(CheckinLimits, AWalkUpRegistrationOnAFullDiskAnswers507) {
  ASSERT_TRUE(h_.store().SaveConfig("kiosk_config", R"({"behavior":{"allow_self_register":true}})").has_value());
  h_.syncer().UseCredentials({"ep-1", "tn-1", "ev1", "token"});
  const std::string pages = db::StoreTestAccess::One(h_.store(), "PRAGMA page_count");
  ASSERT_EQ(db::StoreTestAccess::One(h_.store(), "PRAGMA max_page_count = " + pages), pages);
  Answer a;
  for (int i = 0; i < 200; ++i) {
    // Long texts, so that a few of them need a page the file may not have.
    const std::string n = std::to_string(i);
    a = h_.Post("/api/v1/self-register", {{"name", "Pessoa Nova " + std::string(100, 'a') + n},
                                          {"company", "Empresa " + std::string(100, 'b') + n},
                                          {"job_title", "Cargo " + std::string(100, 'c') + n},
                                          {"email", "nova" + n + "@exemplo.com.br"}});
    if (a.status != 200) break;
  }
  ASSERT_EQ(a.status, 507) << a.body;
  EXPECT_EQ(a.json, json({{"status", "storage_full"},
                          {"error", "O computador do totem está sem espaço livre no disco e o cadastro não foi "
                                    "registrado. Chame a equipe técnica."}}));
  EXPECT_EQ(h_.Get("/api/v1/status").json["storage"]["ok"], false);
}

}  // namespace
}  // namespace apitest
