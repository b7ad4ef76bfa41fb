// Request bodies on a real loopback server: a request the access rules refuse, or whose body no
// route takes, is answered from its headers without its body being read; the bodies held at once
// have a bound past which a new one is refused at once, while the health answer and check-in go on
// answering; and only callers with the key ever take any of that room.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api_harness.h"
#include "db/store_testing.h"
#include "http/test_client.h"

namespace apitest {
namespace {

using http::testing::RawClient;
using http::testing::StallBodies;
using namespace std::chrono_literals;

// Far below the 15 s a request may take to arrive: only an answer that does not wait for the
// body comes within it, even on two busy cores under a sanitizer.
constexpr auto kAtOnce = 5s;

// The request line and headers of a POST whose body of `length` bytes is never sent.
std::string Head(std::string_view method, std::string_view path, size_t length, uint16_t port,
                 std::string_view extra = "") {
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n" +
         std::string(extra) + "\r\n";
}

std::string Key() { return fmt::format("X-Agent-Key: {}\r\n", kKey); }

// The JSON body of a whole answer (null when it has none).
nlohmann::json Body(const std::string& answer) {
  size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? nlohmann::json() : nlohmann::json::parse(answer.substr(at + 4), nullptr, false);
}

// A request whose body is never sent, and the answer it must get without it.
struct HeadCase {
  const char* name;
  std::string head;
  const char* status_line;
  const char* error;  // "" when the answer has no JSON body
};

// Each request is answered at once and its connection closed, its body unread.
void ExpectAnsweredFromItsHeaders(uint16_t port, const std::vector<HeadCase>& cases) {
  for (const auto& c : cases) {
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.head)) << c.name;
    const std::string answer = client.ReadAnswer(kAtOnce);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << c.name << ": " << answer;
    if (*c.error != '\0') {
      EXPECT_EQ(Body(answer)["error"], c.error) << c.name << ": " << answer;
    }
    EXPECT_TRUE(client.WaitClosed(kAtOnce)) << c.name << ": the unread body is not waited for";
  }
}

TEST(BodyAdmission, ARequestTheAccessRulesRefuseIsAnsweredFromItsHeadersAlone) {
  Harness h;
  using Case = HeadCase;
  const uint16_t p = h.port();
  const char* k401 = "chave do agente ausente ou inválida (X-Agent-Key)";
  const std::vector<Case> cases = {
      {"kiosk_config_no_key", Head("POST", "/api/v1/kiosk-config", 8 << 20, p), "HTTP/1.1 401", k401},
      {"checkin_no_key", Head("POST", "/api/v1/checkin", 1 << 20, p), "HTTP/1.1 401", k401},
      {"checkin_wrong_key", Head("POST", "/api/v1/checkin", 1 << 20, p, "X-Agent-Key: not-the-key-0123456\r\n"),
       "HTTP/1.1 401", k401},
      {"checkin_lan_host", "POST /api/v1/checkin HTTP/1.1\r\nHost: 192.168.0.5:8080\r\n" + Key() +
                               "Content-Length: 1048576\r\n\r\n",
       "HTTP/1.1 403", "host não autorizado"},
      {"checkin_null_origin", Head("POST", "/api/v1/checkin", 1 << 20, p, Key() + "Origin: null\r\n"), "HTTP/1.1 403",
       "origem não autorizada"},
      {"preflight_with_body", Head("OPTIONS", "/api/v1/checkin", 1 << 20, p), "HTTP/1.1 204", ""},
  };
  ExpectAnsweredFromItsHeaders(p, cases);
  // The same route with the key still reads its body and answers on it.
  h.AddParticipant("p-1", "Ana Lima", "QR-1");
  EXPECT_EQ(h.Post("/api/v1/checkin", {{"code", "QR-1"}, {"auto_print", false}}).status, 200);
}

// Which route takes a body is read from the route table: none of the open routes does, nor any
// route of GET, nor a path no route of the method takes, with the key or without it.
TEST(BodyAdmission, ARequestWhoseBodyNoRouteTakesIsAnsweredFromItsHeadersAlone) {
  Harness h;
  const uint16_t p = h.port();
  const char* k413 = "esta rota não aceita corpo na requisição";
  const std::vector<HeadCase> cases = {
      {"no_route_no_key", Head("POST", "/nope", 16 << 10, p), "HTTP/1.1 405", ""},
      {"no_route_with_key", Head("POST", "/nope", 1 << 20, p, Key()), "HTTP/1.1 405", ""},
      {"other_method_with_key", Head("PUT", "/api/v1/checkin", 16 << 10, p, Key()), "HTTP/1.1 405", ""},
      {"health", Head("GET", "/health", 16 << 10, p), "HTTP/1.1 413", k413},
      {"health_head", Head("HEAD", "/health", 16 << 10, p), "HTTP/1.1 413", ""},
      {"bootstrap", Head("GET", "/api/v1/bootstrap", 1 << 20, p), "HTTP/1.1 413", k413},
      {"page", Head("GET", "/kiosk", 16 << 10, p), "HTTP/1.1 413", k413},
      {"unknown_page", Head("GET", "/nope", 16 << 10, p), "HTTP/1.1 413", k413},
      {"key_route_of_get_with_key", Head("GET", "/api/v1/status", 16 << 10, p, Key()), "HTTP/1.1 413", k413},
      {"key_route_of_get_no_key", Head("GET", "/api/v1/status", 16 << 10, p), "HTTP/1.1 401",
       "chave do agente ausente ou inválida (X-Agent-Key)"},
  };
  ExpectAnsweredFromItsHeaders(p, cases);
  // Without a body each is answered as ever.
  EXPECT_EQ(Call(p, "GET", "/health", "", {}).status, 200);
  EXPECT_EQ(Call(p, "GET", "/api/v1/status").status, 200);
  // A key route of POST takes a body of the JSON limit, an empty object included.
  EXPECT_EQ(Call(p, "POST", "/api/v1/usb/refresh", "{}").status, 202);
}

// Floods of stalled bodies that no route takes, from callers without the key: 128 of 16 KiB would
// fill the share of small bodies, 16 of 1 MiB the share of large ones, had they been given room.
// Each flood waits on the server's decision (its go-ahead or its answer) before the kiosk's own
// requests go: a check-in (of QR-1 to QR-4, one per flood), a badge of about 40 KB and a kiosk
// document of about 40 KB, both past the small share.
void ExpectKeyedRequestsAnsweredBesideFloods(uint16_t p) {
  struct Flood {
    const char* name;
    int connections;
    const char* method;
    const char* path;
    size_t length;
  };
  const Flood floods[] = {
      {"small_no_route", 128, "POST", "/nope", 16 << 10},
      {"small_health", 128, "GET", "/health", 16 << 10},
      {"large_no_route", 16, "POST", "/nope", 1 << 20},
      {"large_bootstrap", 16, "GET", "/api/v1/bootstrap", 1 << 20},
  };
  std::string zpl = "^XA";
  while (zpl.size() < 40000) zpl += "^FO20,20^A0N,30,30^FDAna Lima^FS";
  zpl += "^XZ";
  const nlohmann::json document = {{"slides", nlohmann::json::array()}, {"note", std::string(40000, 'n')}};
  int visitor = 0;
  for (const auto& f : floods) {
    auto stalled = StallBodies(p, f.connections, Head(f.method, f.path, f.length, p, "Expect: 100-continue\r\n"));
    for (auto& c : stalled) ASSERT_NE(c->Received().find("\r\n\r\n"), std::string::npos) << f.name << ": no decision";
    const std::string checkin_body = nlohmann::json({{"code", fmt::format("QR-{}", ++visitor)}, {"auto_print", false}}).dump();
    Answer checkin = Call(p, "POST", "/api/v1/checkin", checkin_body);
    EXPECT_EQ(checkin.status, 200) << f.name << ": " << checkin.body;
    Answer print = Call(p, "POST", "/api/v1/print", nlohmann::json({{"zpl", zpl}}).dump());
    EXPECT_EQ(print.status, 202) << f.name << ": " << print.body;
    Answer saved = Call(p, "POST", "/api/v1/kiosk-config", document.dump());
    EXPECT_EQ(saved.status, 200) << f.name << ": " << saved.body;
    for (auto& c : stalled) c->Reset();
  }
}

TEST(BodyAdmission, StalledBodiesNoRouteTakesLeaveTheKioskItsRoom) {
  Harness h;
  for (int i = 1; i <= 4; ++i) h.AddParticipant(fmt::format("p-{}", i), "Ana Lima", fmt::format("QR-{}", i));
  ExpectKeyedRequestsAnsweredBesideFloods(h.port());
}

TEST(BodyAdmission, TheAgentProgramKeepsItsRoomBesideStalledBodiesNoRouteTakes) {
  testsupport::TempDir dir;
  const std::string db_path = dir / "agent.db";
  {
    auto store = db::InitLocalDB(db_path);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE((*store)->SaveConfig("event_id", "ev1").has_value());
    std::vector<db::ParticipantRecord> people;
    for (int i = 1; i <= 4; ++i) people.push_back(db::testing::Person(fmt::format("p-{}", i), fmt::format("QR-{}", i)));
    ASSERT_TRUE((*store)->UpsertParticipants("ev1", people).has_value());
    (*store)->Close();
  }
  const int port = testsupport::FreePort();
  testsupport::Child agent = StartAgent(db_path, port);
  ASSERT_TRUE(testsupport::WaitFor([&] { return Call(port, "GET", "/health", {}, {}).status == 200; }, 20s));
  ExpectKeyedRequestsAnsweredBesideFloods(static_cast<uint16_t>(port));
}

TEST(BodyAdmission, PastTheBoundOfBodiesHeldAtOnceANewBodyIsRefusedAndTheKioskGoesOnAnswering) {
  // A bound of 64 KiB, so that one stalled body of 40 KiB leaves room for small bodies only.
  Harness h("127.0.0.1", [](api::Deps& d) { d.http.bodies_limit = 64 << 10; });
  h.AddParticipant("p-1", "Ana Lima", "QR-1");
  h.AddParticipant("p-2", "Rui Costa", "QR-2");
  const uint16_t p = h.port();
  // A body of 30 KiB: fits beside nothing, not beside the stalled one.
  auto padded = [](std::string json) { return json + std::string(30 << 10, ' '); };
  auto preview_status = [&] { return Call(p, "POST", "/api/v1/checkin/preview", padded(R"({"code":"QR-1"})")).status; };
  ASSERT_EQ(preview_status(), 200);

  RawClient stalled(p);  // keyed, and stalled after its first bytes
  ASSERT_TRUE(stalled.Send(Head("POST", "/api/v1/kiosk-config", 40 << 10, p, Key() + "Expect: 100-continue\r\n")));
  // The go-ahead comes once the server has counted the body, before it reads any of it.
  ASSERT_NE(stalled.ReadUntil("100 Continue", 20s).find("HTTP/1.1 100 Continue"), std::string::npos);
  ASSERT_TRUE(stalled.Send("{\"a\":"));
  EXPECT_EQ(preview_status(), 503);

  RawClient refused(p);
  ASSERT_TRUE(refused.Send(Head("POST", "/api/v1/checkin", 30 << 10, p, Key())));
  const std::string answer = refused.ReadAnswer(kAtOnce);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
  EXPECT_EQ(Body(answer), nlohmann::json({{"success", false},
                                          {"error", "o agente está recebendo dados demais ao mesmo tempo; tente de "
                                                    "novo em instantes"}}));
  EXPECT_TRUE(refused.WaitClosed(kAtOnce));
  EXPECT_EQ(h.Get("/health").status, 200);
  // A check-in of the usual size still fits beside the stalled body.
  Answer small = h.Post("/api/v1/checkin", {{"code", "QR-1"}, {"auto_print", false}});
  EXPECT_EQ(small.status, 200) << small.body;
  // Without the key the answer is still the key's, not the bound's.
  EXPECT_EQ(Call(p, "POST", "/api/v1/checkin", padded(R"({"code":"QR-2"})"), {}).status, 401);

  stalled.Reset();  // its sender gives up: what it held is free again
  ASSERT_TRUE(testsupport::WaitFor([&] { return preview_status() == 200; }, 20s));
  Answer large = Call(p, "POST", "/api/v1/checkin", padded(R"({"code":"QR-2","auto_print":false})"));
  EXPECT_EQ(large.status, 200) << large.body;
}

}  // namespace
}  // namespace apitest
