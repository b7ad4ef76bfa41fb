// Every route that can put something on the printer honours the client's "X-Request-Deadline":
// past it, nothing is queued (504 "deadline_passed"), also when the moment passes while the store
// waits; in time, or without the header, the job is queued as before.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "api_harness.h"
#include "db/store_testing.h"

namespace apitest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const json kNothingPrinted = {
    {"status", "deadline_passed"},
    {"error", "O totem demorou demais para responder e nada foi impresso. Tente de novo."}};

class PrintDeadline : public ::testing::Test {
 public:
  void SetUp() override {
    h_.AddParticipant("p1", "Ana Souza", "QR1");
    ASSERT_EQ(h_.Post("/api/v1/checkin", {{"code", "QR1"}, {"auto_print", false}}).status, 200);
  }
  Answer PostBy(std::string_view path, const json& body, std::optional<std::chrono::system_clock::time_point> by) {
    std::map<std::string, std::string> headers{{"X-Agent-Key", kKey}};
    if (by) headers["X-Request-Deadline"] = EpochMs(*by);
    return Call(h_.port(), "POST", path, body.dump(), headers);
  }
  std::string Stored(const std::string& sql) {
    db::testing::Raw raw(h_.dbPath());
    return raw.One(sql);
  }
  // A job that failed for good, for the retry route.
  std::string FailedJob() {
    auto j = h_.store().EnqueueJob(db::NewJob{"CHECKIN", "127.0.0.1:9", "^XA^FDx^FS^XZ"});
    EXPECT_TRUE(j.has_value());
    EXPECT_TRUE(h_.store().MarkJobAttemptFailed(j->ID, "sem papel", true, common::Now()).has_value());
    return j->ID;
  }
  std::string Waiting() { return Stored("SELECT count(*) FROM print_jobs WHERE status = 'QUEUED'"); }
  Harness h_;
};

struct Route {
  std::string name;
  std::function<std::string(PrintDeadline&)> path;  // may prepare what the route acts on
  json body;
};

TEST_F(PrintDeadline, EveryRouteThatPrintsQueuesNothingOnceTheClientStoppedWaiting) {
  const std::vector<Route> routes = {
      {"reimpressão", [](PrintDeadline&) { return std::string("/api/v1/reprint"); }, {{"participant_id", "p1"}}},
      {"tentar novamente", [](PrintDeadline& t) { return "/api/v1/print/jobs/" + t.FailedJob() + "/retry"; }, json::object()},
      {"teste de impressão", [](PrintDeadline&) { return std::string("/api/v1/print/test"); }, json::object()},
      {"amostra de fontes", [](PrintDeadline&) { return std::string("/api/v1/printer/fonts/sample"); }, json::object()},
      {"calibração", [](PrintDeadline&) { return std::string("/api/v1/printer/calibrate"); }, json::object()},
      {"modo térmico", [](PrintDeadline&) { return std::string("/api/v1/printer/thermal-mode"); }, {{"mode", "direct"}}},
      {"ZPL", [](PrintDeadline&) { return std::string("/api/v1/print"); }, {{"zpl", "^XA^FDoi^FS^XZ"}}},
  };
  const auto now = std::chrono::system_clock::now();
  for (const auto& r : routes) {
    SCOPED_TRACE(r.name);
    const std::string before = Waiting();
    Answer late = PostBy(r.path(*this), r.body, now - 1s);
    EXPECT_EQ(late.status, 504) << late.body;
    EXPECT_EQ(late.json, kNothingPrinted) << late.body;
    EXPECT_EQ(Waiting(), before) << "um job entrou na fila depois do prazo";
    for (auto by : {std::optional(now + 10min), std::optional<std::chrono::system_clock::time_point>()}) {
      const int queued = std::stoi(Waiting());
      Answer ok = PostBy(r.path(*this), r.body, by);
      EXPECT_GE(ok.status, 200) << ok.body;
      EXPECT_LT(ok.status, 300) << ok.body;
      EXPECT_EQ(std::stoi(Waiting()), queued + 1);
    }
  }
  EXPECT_EQ(Stored("SELECT reprint_count FROM offline_participants WHERE id = 'p1'"), "2");
}

// The moment passes while the reprint waits for the database lock that another program holds:
// once the lock is free, nothing is queued and the answer is 504.
TEST_F(PrintDeadline, AReprintWhoseDeadlinePassesWhileTheStoreWaitsQueuesNothing) {
  auto answer = SentWhileLockedPastDeadline(
      h_.dbPath(), [&](auto deadline) { return PostBy("/api/v1/reprint", {{"participant_id", "p1"}}, deadline); });
  ASSERT_TRUE(answer.has_value());
  const Answer& a = *answer;
  EXPECT_EQ(a.status, 504) << a.body;
  EXPECT_EQ(a.json, kNothingPrinted) << a.body;
  EXPECT_EQ(Stored("SELECT count(*) FROM print_jobs"), "0");
  EXPECT_EQ(Stored("SELECT reprint_count FROM offline_participants WHERE id = 'p1'"), "0");
}

}  // namespace
}  // namespace apitest
