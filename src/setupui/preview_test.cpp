// The code preview against a stub cloud on loopback.

#include <unistd.h>

#include <filesystem>

#include "cloud/cloud_trust.h"
#include "setupui/server_testing.h"

namespace setupui {
namespace {

using namespace testing;
using nlohmann::json;

class StubCloud {
 public:
  std::string URL() const { return served_.URL(); }
  // The new script applies to later requests; a request that has already copied the script under
  // the lock keeps the old values.
  void Script(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    body_ = std::move(body);
    delay_ = delay;
  }
  int healthCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    return health_;
  }
  std::vector<json> Bodies() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_;
  }

 private:
  // Copies the script under the lock and sleeps outside it, so a slow answer does not block
  // Script, healthCalls or Bodies on the test thread.
  http::Response Answer(http::Request& r) {
    http::Response res;
    std::chrono::milliseconds delay;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (r.path == "/health") {
        ++health_;
        res.body = R"({"status":"healthy"})";
        return res;
      }
      // The body is parsed without exceptions, so a body that is not JSON is stored as a discarded
      // value instead of failing the handler.
      bodies_.push_back(json::parse(r.body, nullptr, false));
      res.status = status_;
      res.body = body_;
      delay = delay_;
    }
    std::this_thread::sleep_for(delay);
    return res;
  }
  std::mutex mu_;
  // Until Script is called, every request other than /health gets 404 with an empty body.
  int status_ = 404;
  std::string body_;
  std::chrono::milliseconds delay_{0};
  int health_ = 0;
  std::vector<json> bodies_;
  // Members are destroyed in reverse order, so this server goes before the state its handler
  // touches.
  testing::Served served_{[this](http::Request& r) { return Answer(r); }};  // last: it uses the members above
};

// A complete successful preview answer; its behavior holds a nested object and an array, so the
// test can check that both pass through unchanged.
const std::string kData =
    R"({"success":true,"data":{"event_name":"Feira","event_location":"","totem_name":"Entrada","kind":"totem",)"
    R"("profile_name":"Padrão","behavior":{"print":{"mode":"badge"},"x":[1]},"expires_at":"2026-03-10T12:12:00Z"}})";

// For each row, the test scripts one cloud answer and then checks four things: the page's preview
// reply, the code the cloud received, one health probe per preview, and whether a following
// pairing still hands the agent this cloud's address.
TEST(WizardPreview, EachAnswerOfTheCloudAndTheCache) {
  StubCloud cloud;
  ::setenv("CENTRAL_API_URL", cloud.URL().c_str(), 1);
  ::setenv("QUILLORA_DISCOVERY", "off", 1);
  StubAgent agent;
  // The stub agent accepts the bootstrap and answers every pairing with 400; the test only
  // inspects the body the wizard sent it.
  agent.Script("/api/v1/bootstrap", 200, R"({"agent_key":"k"})");
  agent.Script("/api/v1/pair", 400, R"({"success":false,"error":"x"})");
  Config cfg;
  // This budget is below the 4000 ms delay of the last row, so that row must end with the
  // cannot-reach-the-server error.
  cfg.timing.previewBudget = 1500ms;
  cfg.agentURL = agent.URL();
  Rig rig(cfg);
  const std::string notFound = "Código não encontrado ou vencido. Confira no painel ou gere outro em Totens → Adicionar totem.";
  // want is the whole JSON the page gets. The malformed, unsuccessful, megabyte-long, unrecognised
  // 401 and 404 rows expect only ok true. cacheKept is false only for the 503 and timed-out rows.
  struct Row {
    int status;
    std::string body;
    std::chrono::milliseconds delay;
    json want;
    bool cacheKept;
  } rows[] = {
      {200, kData, 0ms,
       {{"ok", true}, {"event_name", "Feira"}, {"totem_name", "Entrada"}, {"kind", "totem"}, {"profile_name", "Padrão"},
        {"behavior", {{"print", {{"mode", "badge"}}}, {"x", {1}}}}, {"expires_at", "2026-03-10T12:12:00Z"}},
       true},
      {200, R"({"success":true,"data":{"event_name":"Feira","behavior":[1]}})", 0ms, {{"ok", true}}, true},
      {200, R"({"success":false})", 0ms, {{"ok", true}}, true},
      {200, "{\"success\":true,\"data\":{\"event_name\":\"" + std::string(1 << 20, 'x') + "\"}}", 0ms, {{"ok", true}}, true},
      {401, R"({"success":false,"error":"PAREAMENTO inválido"})", 0ms, {{"ok", false}, {"error", notFound}}, true},
      {401, R"({"success":false,"error":"token"})", 0ms, {{"ok", true}}, true},
      {404, "", 0ms, {{"ok", true}}, true},
      {429, "", 0ms, {{"ok", false}, {"error", "Muitas tentativas. Espere alguns minutos e tente de novo."}}, true},
      {503, "", 0ms, {{"ok", false}, {"error", "O servidor do Quillora está com problema agora. Tente de novo em instantes."}}, false},
      {200, kData, 4000ms,
       {{"ok", false},
        {"error", "Não consegui falar com o servidor do Quillora. Confira a internet deste computador e tente de novo."}},
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.status) + " " + r.body.substr(0, 60));
    cloud.Script(r.status, r.body, r.delay);
    auto before = cloud.healthCalls();
    // The typed "abcd-1234" must reach the cloud as ABCD1234, the preview cleaner's output.
    EXPECT_EQ(json::parse(rig.Page("POST", "/api/code/preview", R"({"code":"abcd-1234"})").body), r.want);
    EXPECT_EQ(cloud.Bodies().back(), json({{"pairing_code", "ABCD1234"}}));
    EXPECT_EQ(cloud.healthCalls(), before + 1);  // found, or the cached one checked
    // The pairing hands the agent the cloud the wizard reached, while it is cached.
    cloud.Script(404, "");
    // The cloud now answers 404, and the wizard's pair endpoint is still expected to answer 200
    // even though the stub agent answers 400.
    EXPECT_EQ(rig.Page("POST", "/api/agent/pair", R"({"code":"abcd"})").status, 200);
    auto handed = json::parse(agent.Requests().back().body);
    // The empty default stands for no cloud_url sent, which is what the rows that drop the cache
    // expect.
    EXPECT_EQ(handed.value("cloud_url", ""), r.cacheKept ? cloud.URL() : "") << handed.dump();
  }
  auto before = cloud.Bodies().size();
  // A six-character code is refused on the wizard's side with the eight-character hint.
  EXPECT_EQ(json::parse(rig.Page("POST", "/api/code/preview", R"({"code":"ABC123"})").body)["error"],
            "O código tem 8 letras e números. Confira no painel.");
  // The refused code never reaches the cloud: the count of recorded bodies is unchanged.
  EXPECT_EQ(cloud.Bodies().size(), before);
  ::unsetenv("CENTRAL_API_URL");
}

// A free port with nothing listening plays a cloud that is down; the expected error differs from
// the timed-out row's by pointing to support.
TEST(WizardPreview, ADeadCloudFromTheEnvironmentIsTheOnlyOneTried) {
  ::setenv("CENTRAL_API_URL", ("http://127.0.0.1:" + std::to_string(testsupport::FreePort())).c_str(), 1);
  Rig rig;
  EXPECT_EQ(json::parse(rig.Page("POST", "/api/code/preview", R"({"code":"ABCD1234"})").body)["error"],
            "Não consegui falar com o servidor do Quillora. Confira a internet deste computador; se ela estiver "
            "funcionando, o suporte precisa verificar o servidor.");
  ::unsetenv("CENTRAL_API_URL");
}

// No cloud named by the environment: the wizard looks for one among the nodes. A node it found only
// because it answered on this computer (a seed, a made-up directory's entry) is no cloud the agent
// would give the kiosk's token, so it gets no pairing code either; a node the operator named does.
// The build's anchor and the development ports (127.0.0.1:3000, 8787) must answer nothing, so this
// runs in a network of its own (setupui_preview_own_network).
TEST(WizardPreview, OnlyANodeTheAgentWouldTrustGetsTheCode) {
  // Compares this process's network namespace with its parent's; if they are equal, or either link
  // cannot be read, the test is not isolated and skips.
  std::error_code a, b;
  if (std::filesystem::read_symlink("/proc/self/ns/net", a) ==
          std::filesystem::read_symlink("/proc/" + std::to_string(::getppid()) + "/ns/net", b) ||
      a || b)
    GTEST_SKIP() << "roda em um namespace de rede próprio (setupui_preview_own_network)";
  ::unsetenv("CENTRAL_API_URL");
  ::unsetenv("QUILLORA_CLOUD_URL");
  ::unsetenv("QUILLORA_DISCOVERY");
  // Both stubs serve the same successful answer, so only trust decides which one the preview uses.
  StubCloud madeUp, named;
  madeUp.Script(200, kData);
  named.Script(200, kData);
  // The second stub is registered as named by the settings; the first is only listed as a node.
  cloud::NameCloudURL(named.URL(), cloud::NamedBy::kSettings);
  Rig rig;

  ::setenv("QUILLORA_NODES", madeUp.URL().c_str(), 1);
  // With only the unnamed node listed, the preview fails with the support hint.
  EXPECT_EQ(json::parse(rig.Page("POST", "/api/code/preview", R"({"code":"ABCD1234"})").body)["error"],
            "Não consegui falar com o servidor do Quillora. Confira a internet deste computador; se ela estiver "
            "funcionando, o suporte precisa verificar o servidor.");
  EXPECT_GE(madeUp.healthCalls(), 1) << "the node was looked at";
  // gtest streams the message only on failure, so front() is reached only when the list is not
  // empty.
  EXPECT_TRUE(madeUp.Bodies().empty()) << madeUp.Bodies().front().dump();

  ::setenv("QUILLORA_NODES", (madeUp.URL() + "," + named.URL()).c_str(), 1);
  // With both nodes listed, the named one answers the preview.
  EXPECT_EQ(json::parse(rig.Page("POST", "/api/code/preview", R"({"code":"ABCD1234"})").body).value("event_name", ""), "Feira");
  // The named node received exactly one request, carrying the cleaned code.
  EXPECT_EQ(named.Bodies(), std::vector<json>{json({{"pairing_code", "ABCD1234"}})});
  // The unnamed node still received no code, although it is listed first.
  EXPECT_TRUE(madeUp.Bodies().empty());
  ::unsetenv("QUILLORA_NODES");
}

}  // namespace
}  // namespace setupui
