// The access chain on a real loopback server: key forms, Host check, origins, pre-flight, router.
#include <gtest/gtest.h>

#include "api_harness.h"
#include "cloud/node_registry.h"
#include "common/log.h"
#include "ui/page.h"

namespace apitest {
namespace {

using Headers = std::map<std::string, std::string>;

struct AccessCase {
  const char* name;
  const char* method;
  std::string target;
  Headers headers;
  int status;
  const char* body_has;  // "" to skip
};

const std::string K = kKey;

class Access : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { h_ = new Harness(); }
  static void TearDownTestSuite() { delete h_; }
  static Harness* h_;
};
Harness* Access::h_ = nullptr;

TEST_F(Access, Table) {
  const char* k401 = "chave do agente ausente ou inv\u00e1lida (X-Agent-Key)";
  const AccessCase cases[] = {
      {"no_key", "GET", "/api/v1/print/jobs", {}, 401, k401},
      {"header_key", "GET", "/api/v1/print/jobs", {{"X-Agent-Key", K}}, 200, "\"success\":true"},
      {"bearer", "GET", "/api/v1/print/jobs", {{"Authorization", "Bearer " + K}}, 200, ""},
      {"bearer_lower", "GET", "/api/v1/print/jobs", {{"Authorization", "bearer " + K}}, 401, k401},
      {"bearer_two_spaces", "GET", "/api/v1/print/jobs", {{"Authorization", "Bearer  " + K}}, 401, ""},
      {"query_agent_key", "GET", "/api/v1/print/jobs?agent_key=" + K, {}, 200, ""},
      {"query_key_spaces", "GET", "/api/v1/print/jobs?key=%20" + K + "%20", {}, 200, ""},
      {"wrong_header_right_query", "GET", "/api/v1/print/jobs?agent_key=" + K, {{"X-Agent-Key", K + "x"}}, 401, ""},
      {"key_one_byte_off", "GET", "/api/v1/print/jobs", {{"X-Agent-Key", K.substr(0, K.size() - 1) + "X"}}, 401, ""},
      {"key_shorter", "GET", "/api/v1/print/jobs", {{"X-Agent-Key", K.substr(1)}}, 401, ""},
      {"health_open", "GET", "/health", {}, 200, "\"status\":\"online\""},
      {"page_open", "GET", "/", {}, 200, ""},
      {"kiosk_open", "GET", "/kiosk", {}, 200, ""},
      {"favicon_404", "GET", "/favicon.ico", {}, 404, "404 page not found\n"},
      {"get_of_post_route_404", "GET", "/api/v1/checkin", {}, 404, "404 page not found"},
      {"post_kiosk_405", "POST", "/kiosk", {}, 405, ""},
      {"host_lan_403", "GET", "/health", {{"Host", "192.168.0.5:8080"}}, 403, "host n\u00e3o autorizado"},
      {"host_v6_ok", "GET", "/health", {{"Host", "[::1]:9"}}, 200, ""},
      {"host_upper_ok", "GET", "/health", {{"Host", "LOCALHOST"}}, 200, ""},
      {"origin_null", "GET", "/health", {{"Origin", "null"}}, 403, "origem n\u00e3o autorizada"},
      {"origin_localhost_port", "GET", "/health", {{"Origin", "http://localhost:5173"}}, 200, ""},
      {"origin_loopback_https", "GET", "/health", {{"Origin", "https://127.0.0.1"}}, 200, ""},
      {"origin_configured_case", "GET", "/health", {{"Origin", "https://PAINEL.example.org"}}, 200, ""},
      {"origin_pattern_deep", "GET", "/health", {{"Origin", "https://a.b.parceiro.example:8443"}}, 200, ""},
      {"origin_pattern_bare", "GET", "/health", {{"Origin", "https://parceiro.example"}}, 403, ""},
      {"origin_pattern_http", "GET", "/health", {{"Origin", "http://a.parceiro.example"}}, 403, ""},
      {"origin_pattern_userinfo", "GET", "/health", {{"Origin", "https://u@a.parceiro.example"}}, 403, ""},
      {"origin_foreign", "GET", "/health", {{"Origin", "https://evil.example"}}, 403, ""},
      {"preflight_no_origin", "OPTIONS", "/api/v1/checkin", {}, 204, ""},
      {"preflight_refused_origin", "OPTIONS", "/api/v1/checkin", {{"Origin", "https://evil.example"}}, 403, ""},
  };
  for (const auto& c : cases) {
    Answer a = Call(h_->port(), c.method, c.target, {}, c.headers);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.head << "\n" << a.body;
    if (*c.body_has) {
      EXPECT_NE(a.body.find(c.body_has), std::string::npos) << c.name << ": " << a.body;
    }
  }
}

TEST_F(Access, RouterAnswers405WithAllow) {
  EXPECT_EQ(Call(h_->port(), "POST", "/kiosk", {}, {}).Header("Allow"), "GET, HEAD");
  EXPECT_EQ(Call(h_->port(), "PUT", "/api/v1/checkin", {}, {}).Header("Allow"), "GET, HEAD, POST");
}

TEST_F(Access, AllowedOriginGetsTheEchoHeadersEvenOn401) {
  Answer a = Call(h_->port(), "GET", "/api/v1/print/jobs", {},
                  {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(a.Header("Vary"), "Origin");
  EXPECT_EQ(a.Header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(a.Header("Access-Control-Allow-Headers"), "Content-Type, Authorization, X-Agent-Key, X-Quillora-Cloud-URL, X-Request-Deadline");
  EXPECT_EQ(a.Header("Access-Control-Max-Age"), "600");
  EXPECT_EQ(a.Header("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(a.Header("Access-Control-Allow-Credentials"), "");
  Answer b = Call(h_->port(), "OPTIONS", "/x", {},
                  {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Private-Network", "TRUE"}});
  EXPECT_EQ(b.status, 204);
  EXPECT_EQ(b.Header("Access-Control-Allow-Private-Network"), "");
  EXPECT_TRUE(b.body.empty());
  EXPECT_EQ(Call(h_->port(), "GET", "/health").Header("Access-Control-Allow-Origin"), "");
}

TEST_F(Access, HealthAndBootstrapAnswers) {
  Answer h = Call(h_->port(), "GET", "/health", {}, {});
  ASSERT_TRUE(h.json.is_object()) << h.body;
  EXPECT_EQ(h.json["agent_version"], "9.9.9");
  EXPECT_EQ(h.json["store_managed"], false);
  EXPECT_TRUE(h.json["uptime_sec"].is_number_integer());
  EXPECT_EQ(h.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(h.Header("Cache-Control"), "no-store");

  ASSERT_TRUE(h_->store().SaveConfig("hostname", "TOTEM-ENTRADA").has_value());
  ASSERT_TRUE(h_->store().SaveConfig("endpoint_id", "ep-1").has_value());
  Answer b = Call(h_->port(), "GET", "/api/v1/bootstrap", {}, {});
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(b.json.size(), 13u) << b.body;
  EXPECT_EQ(b.json["agent_key"], kKey);
  EXPECT_EQ(b.json["paired"], true);
  EXPECT_EQ(b.json["hostname"], "TOTEM-ENTRADA");
  EXPECT_EQ(b.json["totem_mode"], "self_service");
  EXPECT_EQ(Call(h_->port(), "GET", "/health", {}, {}).json["hostname"], "TOTEM-ENTRADA");
}

TEST_F(Access, PageIsServedUnchanged) {
  Answer a = Call(h_->port(), "GET", "/totem", {}, {});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(a.body, std::string(ui::PageHTML()));
  EXPECT_EQ(Call(h_->port(), "GET", "/index.html/", {}, {}).status, 404);
}

TEST_F(Access, KeysNeverReachTheLog) {
  common::LogCapture cap;
  Call(h_->port(), "GET", "/api/v1/print/jobs?agent_key=" + K);
  Call(h_->port(), "GET", "/api/v1/print/jobs?key=SEGREDO-ERRADO-1234", {}, {});
  EXPECT_TRUE(cap.Contains("[Agent API] GET /api/v1/print/jobs -> 200 (")) << cap.Text();
  EXPECT_TRUE(cap.Contains("-> 401")) << cap.Text();
  EXPECT_FALSE(cap.Contains(K)) << cap.Text();
  EXPECT_FALSE(cap.Contains("SEGREDO")) << cap.Text();
  Call(h_->port(), "GET", "/health", {}, {});
  Call(h_->port(), "OPTIONS", "/api/v1/checkin", {}, {});
  EXPECT_FALSE(cap.Contains("/health")) << cap.Text();
  EXPECT_FALSE(cap.Contains("OPTIONS")) << cap.Text();
}

TEST(AccessBootstrap, RefusedToANonLoopbackPeerAndNoHostCheckOnAnyAddress) {
  Harness h("0.0.0.0");
  // Over loopback the peer is local; the listener on every address skips the Host check.
  EXPECT_EQ(Call(h.port(), "GET", "/health", {}, {{"Host", "192.168.0.5"}}).status, 200);
  EXPECT_EQ(Call(h.port(), "GET", "/api/v1/bootstrap", {}, {}).status, 200);
  http::Request req;
  req.method = "GET";
  req.path = "/api/v1/bootstrap";
  req.remote_ip = "192.168.0.9";
  http::Response res = h.server().Handle(req);
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, "{\"error\":\"bootstrap restrito a conexões locais (loopback)\",\"success\":false}\n");
}

TEST(AccessConstruction, ShortKeyIsRefused) {
  api::Deps d;
  d.AgentKey = std::string(15, 'k');
  auto s = api::Server::New(d);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "chave do agente ausente ou curta demais (m\u00ednimo 16 caracteres)");
  d.AgentKey = std::string(16, 'k');
  EXPECT_TRUE(api::Server::New(d).has_value());
}

TEST(AccessLifecycle, ASecondServerOnTheSamePortFailsAndShutdownBeforeServeIsImmediate) {
  Harness h;
  api::Deps d;
  d.AgentKey = kKey;
  auto other = api::Server::New(d);
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE((*other)->Shutdown(std::chrono::steady_clock::now()).has_value());
  auto st = (*other)->ListenAndServe("127.0.0.1:" + std::to_string(h.port()));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(common::Is(st.error(), http::ErrPortTaken)) << st.error().Text();
}

}  // namespace
}  // namespace apitest

namespace apitest {
namespace {

class OneUSB : public api::USBMonitor {
 public:
  std::optional<api::USBPrinterView> ActiveFor(std::string_view target) override {
    if (target != "Zebra") return std::nullopt;
    return api::USBPrinterView{"ZD220", "EPL"};
  }
};

// A USB monitor that fails in a way no handler expects.
class ThrowingUSB : public api::USBMonitor {
 public:
  std::optional<api::USBPrinterView> ActiveFor(std::string_view) override { throw std::runtime_error("usb quebrou"); }
};

TEST(Panic, AFailingHandlerGivesThe500JSONWithCORSAndTheServerGoesOn) {
  ThrowingUSB usb;
  Harness h("127.0.0.1", [&usb](api::Deps& d) { d.USB = &usb; });
  const std::string origin = "https://painel.example.org";
  auto a = Call(h.port(), "POST", "/api/v1/print", R"({"zpl":"^XA^XZ"})", {{"X-Agent-Key", kKey}, {"Origin", origin}});
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.json, (nlohmann::json{{"success", false}, {"error", "erro interno no agente"}}));
  EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(a.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(Call(h.port(), "GET", "/health").status, 200);
  EXPECT_EQ(Call(h.port(), "GET", "/api/v1/print/jobs").status, 200);
}

TEST(PrinterReport, NamesTheDefaultPrinterAndItsUSBMatch) {
  OneUSB usb;
  Harness h("127.0.0.1", [&usb](api::Deps& d) { d.USB = &usb; });
  auto start = std::chrono::steady_clock::now();
  nlohmann::json r = h.server().PrinterReport({}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r["name"], "Zebra");
  EXPECT_EQ(r["ready"], false);  // "Zebra" is no reachable address
  EXPECT_FALSE(r["problem"].get<std::string>().empty());
  EXPECT_EQ(r["connected"], true);
  EXPECT_EQ(r["model"], "ZD220");
  EXPECT_EQ(r["language"], "EPL");
  EXPECT_EQ(h.server().badgeContext().language, "EPL");
}

}  // namespace
}  // namespace apitest

namespace apitest {
namespace {

TEST(CloudHeader, AdoptedOnlyWhenTrustedAndTheAgentIsUnpairedOrLocal) {
  cloud::SetTrustedHosts({"nuvem.example", "outra.example"});
  Harness h;
  auto call = [&](const std::string& url, bool with_key) {
    std::map<std::string, std::string> hdr = {{"X-Quillora-Cloud-URL", url}};
    if (with_key) hdr["X-Agent-Key"] = kKey;
    return Call(h.port(), "GET", with_key ? "/api/v1/print/jobs" : "/api/v1/bootstrap", {}, hdr).status;
  };
  const std::string start = h.syncer().CloudURL();
  EXPECT_EQ(call("https://evil.example", true), 200);
  EXPECT_EQ(call("ftp://nuvem.example", true), 200);
  EXPECT_EQ(h.syncer().CloudURL(), start);
  EXPECT_EQ(Call(h.port(), "GET", "/api/v1/print/jobs", {}, {{"X-Quillora-Cloud-URL", "https://nuvem.example"}}).status,
            401);
  EXPECT_EQ(h.syncer().CloudURL(), start);  // a refused key adopts nothing

  EXPECT_EQ(call("  https://nuvem.example//  ", false), 200);  // bootstrap, unpaired
  EXPECT_EQ(h.syncer().CloudURL(), "https://nuvem.example");

  ASSERT_TRUE(h.store().SaveConfig("token", "tok").has_value());  // paired, remote URL: kept
  EXPECT_EQ(call("https://outra.example", true), 200);
  EXPECT_EQ(h.syncer().CloudURL(), "https://nuvem.example");
  cloud::SetTrustedHosts({});
}

}  // namespace
}  // namespace apitest

namespace apitest {
namespace {

TEST(AccessBootstrap, TheKeyGoesOnlyToOriginsNamedOneByOne) {
  struct Case {
    std::string origin;
    int status;
  };
  const Case cases[] = {
      {"", 200},
      {"http://localhost:5173", 200},
      {"https://127.0.0.1", 200},
      {"https://PAINEL.example.org", 200},
      {"https://app.parceiro.example", 403},  // admitted by the wildcard elsewhere, not here
      {"null", 403},
      {"https://outro.example", 403},
  };
  Harness h;
  for (const auto& c : cases) {
    std::map<std::string, std::string> hdr;
    if (!c.origin.empty()) hdr["Origin"] = c.origin;
    Answer a = Call(h.port(), "GET", "/api/v1/bootstrap", {}, hdr);
    EXPECT_EQ(a.status, c.status) << c.origin;
    if (c.status == 200) {
      EXPECT_EQ(a.json["agent_key"], kKey) << c.origin;
    } else {
      EXPECT_EQ(a.json["error"], "origem não autorizada") << c.origin;
      EXPECT_EQ(a.body.find(kKey), std::string::npos);
    }
  }
  EXPECT_EQ(Call(h.port(), "GET", "/health", {}, {{"Origin", "https://app.parceiro.example"}}).status, 200);
}

}  // namespace
}  // namespace apitest
