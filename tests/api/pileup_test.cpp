// Requests that wait a long time (USB long polls, calls to the cloud) and clients that drop them
// never take the threads that the health answer, bootstrap and check-in need.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api_harness.h"
#include "common/stop_wait.h"
#include "db/store_testing.h"
#include "http/test_client.h"
#include "process.h"

namespace apitest {
namespace {

using http::testing::RawClient;
using namespace std::chrono_literals;

// A monitor with no device that never has an event: a long poll waits out its whole time.
class QuietUSB : public api::USBMonitor {
 public:
  std::optional<api::USBPrinterView> ActiveFor(std::string_view) override { return std::nullopt; }
  std::pair<std::vector<printer::USBEvent>, printer::USBSnapshot> Wait(std::stop_token stop, int64_t,
                                                                       std::chrono::milliseconds timeout) override {
    looks++;
    if (timeout > 0ms) (void)common::SleepFor(stop, timeout);
    return {};
  }
  std::atomic<int> looks{0};
};

// An updater whose cloud never answers: a check lasts until its request is stopped.
class StuckUpdater : public api::UpdateManager {
 public:
  nlohmann::ordered_json Status() override { return nlohmann::ordered_json::object(); }
  common::Result<api::UpdateOffer> Check(std::stop_token stop) override {
    running++;
    (void)common::SleepFor(stop, 120s);
    running--;
    return common::Fail("a nuvem não respondeu");
  }
  common::Status Apply(std::stop_token, const api::UpdateOffer&) override { return {}; }
  std::atomic<int> running{0};
};

std::chrono::milliseconds Timed(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

std::string Request(std::string_view method, std::string_view target, uint16_t port) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-Agent-Key: " + kKey + "\r\nContent-Length: 0\r\n\r\n";
}

// The fault this guards against held every thread for the polls' 25 s: these margins are a
// fifth of that and far above what the answers take even on two busy cores under a sanitizer.
constexpr auto kHealthMargin = 5s;
constexpr auto kCheckinMargin = 5s;

TEST(PileUp, SixtyFourLongPollsHeldOrDroppedLeaveHealthAndCheckinAnswering) {
  QuietUSB usb;
  Harness h("127.0.0.1", [&](api::Deps& d) { d.USB = &usb; });
  h.AddParticipant("p-1", "Ana Lima", "QR-1");
  h.AddParticipant("p-2", "Rui Costa", "QR-2");
  std::vector<std::unique_ptr<RawClient>> polls;
  for (int i = 0; i < 64; ++i) {
    polls.push_back(std::make_unique<RawClient>(h.port()));
    ASSERT_TRUE(polls.back()->Send(Request("GET", "/api/v1/usb/events?since=0&wait=25", h.port())));
  }
  // At least as many polls as the server has worker threads are being served now.
  ASSERT_TRUE(testsupport::WaitFor([&] { return usb.looks >= 32; }, 20s));

  Answer health, checkin;
  EXPECT_LT(Timed([&] { health = h.Get("/health"); }), kHealthMargin);
  EXPECT_EQ(health.status, 200);
  EXPECT_LT(Timed([&] { checkin = h.Post("/api/v1/checkin", {{"code", "QR-1"}, {"auto_print", false}}); }),
            kCheckinMargin);
  EXPECT_EQ(checkin.status, 200) << checkin.body;

  // An allowed origin reads the poll's answer: the access rules' headers reach the final answer.
  RawClient browser(h.port());
  browser.Send("GET /api/v1/usb/events?since=0&wait=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://painel.example.org\r\n"
               "X-Agent-Key: " + std::string(kKey) + "\r\n\r\n");
  const std::string answer = browser.ReadAnswer(10s);
  EXPECT_NE(answer.find("Access-Control-Allow-Origin: https://painel.example.org"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"events\":[]"), std::string::npos) << answer;

  for (auto& p : polls) p->Reset();  // every poll dropped by its client at once
  polls.clear();
  EXPECT_LT(Timed([&] { health = h.Get("/health"); }), kHealthMargin);
  EXPECT_EQ(health.status, 200);
  EXPECT_LT(Timed([&] { checkin = h.Post("/api/v1/checkin", {{"code", "QR-2"}, {"auto_print", false}}); }),
            kCheckinMargin);
  EXPECT_EQ(checkin.status, 200) << checkin.body;
}

TEST(PileUp, CloudRoutesPastTheirBoundAreRefusedAtOnceAndEndWithTheirClient) {
  StuckUpdater updater;
  Harness h("127.0.0.1", [&](api::Deps& d) { d.Updater = &updater; });
  h.AddParticipant("p-1", "Ana Lima", "QR-1");
  const int bound = api::Timing{}.slow_routes;
  std::vector<std::unique_ptr<RawClient>> checks;
  for (int i = 0; i < bound; ++i) {
    checks.push_back(std::make_unique<RawClient>(h.port()));
    checks.back()->Send(Request("POST", "/api/v1/update/check", h.port()));
  }
  ASSERT_TRUE(testsupport::WaitFor([&] { return updater.running == bound; }, 20s));
  Answer refused;
  EXPECT_LT(Timed([&] { refused = h.Post("/api/v1/update/check", nlohmann::json::object()); }), kHealthMargin);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.json, nlohmann::json({{"success", false},
                                          {"error", "o agente já está atendendo outras operações demoradas; tente de "
                                                    "novo em instantes"}}));
  EXPECT_EQ(h.Post("/api/v1/checkin", {{"code", "QR-1"}, {"auto_print", false}}).status, 200);
  EXPECT_EQ(h.Get("/health").status, 200);
  // A walk-up registration is stored here and waits on no cloud: it is not one of the slow calls.
  ASSERT_TRUE(h.store().SaveConfig("kiosk_config", R"({"behavior":{"allow_self_register":true}})").has_value());
  h.syncer().UseCredentials({"ep-1", "tn-1", "ev1", "token"});
  Answer walkup = h.Post("/api/v1/self-register", {{"name", "Rita Nova"}, {"email", "rita@exemplo.com.br"}, {"document", "52998224725"}});
  EXPECT_EQ(walkup.status, 200) << walkup.body;
  EXPECT_EQ(walkup.json["participant"]["name"], "Rita Nova");

  for (auto& c : checks) c->Reset();  // the clients give up: their checks end instead of running their course
  checks.clear();
  EXPECT_TRUE(testsupport::WaitFor([&] { return updater.running == 0; }, 20s));
  RawClient again(h.port());
  again.Send(Request("POST", "/api/v1/update/check", h.port()));
  EXPECT_TRUE(testsupport::WaitFor([&] { return updater.running == 1; }, 20s));
}

// The store commits every write waiting together; check-ins reach it as many at once as the
// kiosk sends them (32 connections, the load the check-in benchmark puts on it), so they share a
// commit instead of queueing for threads in small groups.
TEST(PileUp, ThirtyTwoCheckinsArrivingAtOnceWaitOnTheStoreTogetherAndShareACommit) {
  constexpr int kAtOnce = 32;
  Harness h;
  for (int i = 0; i < kAtOnce; ++i)
    h.AddParticipant("p-" + std::to_string(i), "Pessoa " + std::to_string(i), "QR-" + std::to_string(i));
  // An operation of the test's own keeps the writer busy until every check-in waits behind it, so
  // how many reach the store at once does not depend on how fast a busy machine runs them.
  std::atomic<bool> holding{false}, release{false};
  std::thread blocker([&] {
    (void)db::StoreTestAccess::OnWriter(h.store(), [&](db::Conn&) -> common::Status {
      holding = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return {};
    });
  });
  struct Release {
    std::atomic<bool>& flag;
    std::thread& t;
    ~Release() {
      flag = true;
      if (t.joinable()) t.join();
    }
  } release_at_end{release, blocker};
  ASSERT_TRUE(testsupport::WaitFor([&] { return holding.load(); }, 20s));
  const int64_t before = db::StoreTestAccess::Commits(h.store());
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kAtOnce; ++i) {
    const std::string body = R"({"code":"QR-)" + std::to_string(i) + R"(","auto_print":false})";
    clients.push_back(std::make_unique<RawClient>(h.port()));
    ASSERT_TRUE(clients.back()->Send("POST /api/v1/checkin HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Agent-Key: " +
                                     std::string(kKey) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body));
  }
  // With eight threads for check-ins no more than eight could ever wait here.
  auto queued = [&] { return db::StoreTestAccess::Queued(h.store()); };
  const bool waiting = testsupport::WaitFor([&] { return queued() >= kAtOnce; }, 60s);
  release = true;
  blocker.join();
  ASSERT_TRUE(waiting) << queued() << " check-ins waiting on the store at once";
  for (auto& c : clients) {
    const std::string answer = c->ReadAnswer(20s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  }
  // Every one waiting together shares the writer's next round: groups of 8 would have taken 4.
  EXPECT_LE(db::StoreTestAccess::Commits(h.store()) - before, 2);
}

}  // namespace
}  // namespace apitest
