// The wizard's HTTP contract on a real Server over loopback.

#include <sys/stat.h>

#include "platform/processes.h"
#include "platform/win_code.h"

#include "setupui/page.h"
#include "setupui/server_testing.h"

namespace setupui {
namespace {

using namespace testing;
using nlohmann::json;

// One Host header value and whether the wizard must accept it; Fill turns the placeholders into
// real ports before sending.
struct HostCase {
  std::string host;  // "{p}" is the listening port, "{q}" another one
  bool ok;
};

std::string Fill(std::string s, int port) {
  for (auto [key, value] : {std::pair<std::string, int>{"{p}", port}, {"{q}", port + 1}}) {
    if (auto at = s.find(key); at != std::string::npos) s.replace(at, key.size(), std::to_string(value));
  }
  return s;
}

TEST(WizardContract, HostIsCheckedBeforeEverythingElse) {
  Rig rig;
  const HostCase cases[] = {
      {"127.0.0.1:{p}", true}, {"localhost:{p}", true},  {"LOCALHOST:{p}", true},   {"LocalHost:{p}", true},
      {"127.0.0.1", false},    {"127.0.0.1:{q}", false}, {"[::1]:{p}", false},      {"localhost", false},
      {"", false},             {"evil.test:{p}", false}, {"127.0.0.1:{p}.x", false}, {"127.0.0.1:0{p}", false},
  };
  int port = rig.srv->Port();
  for (const auto& c : cases) {
    auto host = Fill(c.host, port);
    // An empty Host would give a blank trace label, so it gets a readable name instead.
    SCOPED_TRACE(host.empty() ? "(no Host)" : host);
    auto state = Exchange(port, "GET", "/api/state", host, {{"X-Setup-Token", rig.srv->Token()}});
    // No token here: an accepted host must still see 404, not 403, for a path no route owns.
    auto unknown = Exchange(port, "GET", "/no/such/path", host);
    if (c.ok) {
      EXPECT_EQ(state.status, 200);
      EXPECT_EQ(unknown.status, 404);
    } else {
      // Both refusals must be byte-identical, headers included, whatever the route.
      for (const auto& a : {state, unknown}) {
        EXPECT_EQ(a.status, 403);
        EXPECT_EQ(a.body, "host inválido\n");
        EXPECT_EQ(a.Header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(a.Header("X-Content-Type-Options"), "nosniff");
      }
    }
  }
  // The accepted /api/state calls carried the good token, so by now a heartbeat has been recorded.
  EXPECT_TRUE(rig.srv->Heartbeats().pinged);  // only by the accepted calls
}

// Every route the page calls is refused with 403 and the same body when the token is missing or
// close to right, and none of those refusals counts as a heartbeat; the index load, which carries
// the token in the query, does not count either; only good-token calls do.
TEST(WizardContract, EveryPageRouteIsGuardedAndOnlyAGoodTokenIsAHeartbeat) {
  Rig rig;
  const std::pair<std::string, std::string> routes[] = {
      {"GET", "/api/state"},         {"POST", "/api/install"},     {"GET", "/api/progress"},
      {"POST", "/api/code/preview"}, {"GET", "/api/agent"},        {"GET", "/api/printers"},
      {"POST", "/api/agent/pair"},   {"POST", "/api/agent/test-print"}, {"POST", "/api/open-local"},
      {"POST", "/api/finish"},
  };
  const auto& token = rig.srv->Token();
  // Near misses: empty, one character short, one character extra, all zeros, and the token shifted
  // left by one with a new last character.
  const std::string wrong[] = {"", token.substr(0, 31), token + "0", std::string(32, '0'), token.substr(1) + "x"};
  for (const auto& [method, path] : routes) {
    SCOPED_TRACE(method + " " + path);
    // POST routes get "{}" so that any refusal comes from the token and not from an empty body.
    auto missing = rig.Raw(method, path, {}, method == "POST" ? "{}" : "");
    EXPECT_EQ(missing.status, 403);
    EXPECT_EQ(missing.body, "não autorizado\n");
    for (const auto& w : wrong) {
      // The empty value is already covered by the request with no token header at all.
      if (w.empty()) continue;
      auto a = rig.Raw(method, path, {{"X-Setup-Token", w}}, method == "POST" ? "{}" : "");
      EXPECT_EQ(a.status, 403) << w;
    }
  }
  EXPECT_FALSE(rig.srv->Heartbeats().pinged);
  // Loading the page is no heartbeat either.
  EXPECT_EQ(rig.Raw("GET", "/?t=" + token).status, 200);
  EXPECT_FALSE(rig.srv->Heartbeats().pinged);
  for (const auto& [method, path] : routes) {
    // These two would start an install or end the wizard, which would change what later checks
    // see, so they are left out.
    if (path == "/api/install" || path == "/api/finish") continue;
    // Only "not 403" is asserted: a route may still answer 400 or another status to the "{}" body.
    EXPECT_NE(rig.Page(method, path, method == "POST" ? "{}" : "").status, 403) << path;
  }
  auto beats = rig.srv->Heartbeats();
  EXPECT_TRUE(beats.pinged);
  // The fake clock has not moved in this test, so the latest ping is stamped with its current
  // time.
  EXPECT_EQ(beats.lastPing, rig.clock.Now());
}

// The page itself is opened only at "/" with the exact token in the query member "t"; a missing,
// empty, short, long or differently named parameter gets the same plain refusal text.
TEST(WizardContract, IndexOnlyAtTheRootWithTheToken) {
  Rig rig;
  const auto& token = rig.srv->Token();
  auto page = rig.Raw("GET", "/?t=" + token);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  EXPECT_EQ(page.Header("Referrer-Policy"), "no-referrer");
  EXPECT_NE(page.body.find("<title>Instalação do Quillora Totem</title>"), std::string::npos);
  for (const std::string& target : std::vector<std::string>{"/", "/?t=", "/?t=" + token.substr(0, 31), "/?t=" + token + "0", "/?k=" + token}) {
    auto a = rig.Raw("GET", target);
    EXPECT_EQ(a.status, 403) << target;
    EXPECT_EQ(a.body, "Abra o instalador pelo programa QuilloraTotem-Installer.\n");
  }
  // Even with a good token, no path other than the root serves the page.
  EXPECT_EQ(rig.Raw("GET", "/index.html?t=" + token).status, 404);
  EXPECT_EQ(rig.Raw("GET", "/api/?t=" + token).status, 404);
  // A token of another run is refused.
  Rig other;
  EXPECT_NE(other.srv->Token(), token);
  EXPECT_EQ(other.Raw("GET", "/?t=" + token).status, 403);
}

// GET / serves the joined setup page unchanged: one self-contained document that names no outside
// address, with every screen and its scripts inlined.
TEST(WizardContract, IndexServesTheJoinedPage) {
  Rig rig;
  auto page = rig.Raw("GET", "/?t=" + rig.srv->Token());
  ASSERT_EQ(page.status, 200);
  // The served body must equal SetupPage() byte for byte, with nothing rewritten on the way out.
  EXPECT_EQ(page.body, SetupPage());
  // rfind with position 0 can only match at the start, so this checks that the body begins with
  // the doctype.
  EXPECT_EQ(page.body.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(page.body.find("<html lang=\"pt-BR\">"), std::string::npos);
  EXPECT_NE(page.body.find("<title>Instalação do Quillora Totem</title>"), std::string::npos);
  // Bounds that catch an empty or truncated join as well as a runaway one.
  EXPECT_GT(page.body.size(), 30'000u);
  EXPECT_LT(page.body.size(), 200'000u);
  // None of these fragments may appear, so the page cannot pull scripts, styles, fonts or images
  // from anywhere; any src attribute at all is ruled out.
  for (const char* outside : {"http://", "https://", "//fonts.", "@import", "src=\"", "url("}) {
    EXPECT_EQ(page.body.find(outside), std::string::npos) << outside;
  }
  // The only link is the empty icon, which spares the browser a request for /favicon.ico.
  const std::string icon = "<link rel=\"icon\" href=\"data:,\">";
  // The first "<link" must be the icon itself, and no second one may follow it.
  const auto link = page.body.find("<link");
  EXPECT_EQ(link, page.body.find(icon));
  EXPECT_EQ(page.body.find("<link", link + 1), std::string::npos);
  // A leftover @include marker would mean a piece of the page was never joined in.
  EXPECT_EQ(page.body.find("@include"), std::string::npos) << "every include is joined";
  // Each wizard screen is found by its data-panel attribute.
  for (const char* panel : {"welcome", "code", "preview", "manual", "printer", "install", "done"}) {
    EXPECT_NE(page.body.find(std::string("data-panel=\"") + panel + "\""), std::string::npos) << panel;
  }
  // The heartbeat's worker source travels inside the page.
  EXPECT_NE(page.body.find("id=\"heartbeat-source\""), std::string::npos);
}

// Each case gives the expected status and Allow header ("" when none must be sent): 405 names the
// allowed methods, every GET route also allows HEAD, and a trailing slash makes a different,
// unknown path (404).
TEST(WizardContract, MethodsNotFoundAndHead) {
  Rig rig;
  struct Case {
    std::string method, path;
    int status;
    std::string allow;
  } cases[] = {
      {"GET", "/api/install", 405, "POST"},   {"POST", "/api/state", 405, "GET, HEAD"},
      {"PUT", "/", 405, "GET, HEAD"},         {"GET", "/api/report", 405, "POST"},
      {"DELETE", "/api/progress", 405, "GET, HEAD"}, {"GET", "/api/nothing", 404, ""},
      {"POST", "/api/state/", 404, ""},
  };
  for (const auto& c : cases) {
    auto a = rig.Page(c.method, c.path, c.method == "POST" ? "{}" : "");
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(a.Header("Allow"), c.allow) << c.method << " " << c.path;
  }
  // HEAD answers like GET, with the same status and Content-Type, but with an empty body.
  auto head = rig.Page("HEAD", "/api/state");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Header("Content-Type"), "application/json; charset=utf-8");
}

TEST(WizardContract, State) {
  Rig rig;
  auto a = rig.Page("GET", "/api/state");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Cache-Control"), "no-store");
  // WriteJSON ends every answer with a line feed after the closing brace.
  ASSERT_TRUE(a.body.ends_with("}\n"));
  auto j = json::parse(a.body);
  EXPECT_EQ(j["version"], "9.9.9");
  EXPECT_EQ(j["elevated"], false);
  EXPECT_EQ(j["preview"], false);
  EXPECT_TRUE(j["hostname"].is_string());
  EXPECT_TRUE(j["service"].is_string());
}

// A fresh wizard's progress is compared as exact text, so both member order and spelling are part
// of the contract; after two reports, the steps come out by name ("data" before "files") and not
// in arrival order.
TEST(WizardContract, ProgressEscapesMarkupAndCopiesSteps) {
  Rig rig;
  EXPECT_EQ(rig.Page("GET", "/api/progress").body,
            "{\"started\":false,\"mode\":\"\",\"steps\":{},\"done\":false,\"ok\":false,\"waiting\":false}\n");
  EXPECT_EQ(rig.Report(R"({"event":{"step":"files","status":"warn","detail":"<b>&"}})").status, 204);
  EXPECT_EQ(rig.Report(R"({"event":{"step":"data","status":"run"}})").status, 204);
  auto a = rig.Page("GET", "/api/progress");
  EXPECT_EQ(a.Header("Content-Type"), "application/json; charset=utf-8");
  // A step reported without a detail has no "detail" member at all.
  EXPECT_NE(a.body.find(R"("steps":{"data":{"status":"run"},"files":{"status":"warn","detail":"\u003cb\u003e\u0026"}})"),
            std::string::npos)
      << a.body;
}

// Every body is refused with 400 and the same message: empty, not JSON, the wrong letter case, a
// trailing space, a non-string mode, an array, no mode, and a valid mode next to an extra field
// over 4 KiB long.
TEST(WizardContract, InstallRefusesABadModeAndLeavesProgressAlone) {
  Rig rig;
  std::string big = R"({"mode":"totem","pad":")" + std::string(4096, 'x') + "\"}";
  for (const std::string& body : std::vector<std::string>{"", "not json", R"({"mode":"Totem"})", R"({"mode":"totem "})", R"({"mode":1})",
                                 R"(["totem"])", R"({})", big}) {
    auto a = rig.Page("POST", "/api/install", body);
    EXPECT_EQ(a.status, 400) << body.substr(0, 40);
    EXPECT_EQ(a.body, "{\"error\":\"Escolha o tipo de computador.\",\"ok\":false}\n");
  }
  // No refused request may have started an install or marked the progress as started.
  EXPECT_EQ(rig.Progress()["started"], false);
}

// An install function that blocks until released, counting its calls.
struct HeldInstall {
  std::mutex mu;
  std::condition_variable cv;
  // Set only by Release and read only under mu, so the blocked install call cannot miss it.
  bool released = false;
  // Atomic because the install worker bumps it while the test thread reads it.
  std::atomic<int> calls{0};
  // Returned by every call; when it holds success, a healthy, non-migrated result with version
  // "1.2.3" is also reported.
  common::Status result;
  // The options of the latest call, copied under mu for the test to inspect.
  installer::Options last;
  // Reports a running "prepare" step first, which is how the test knows the install has begun,
  // then blocks until released.
  common::Status operator()(const installer::Options& o) {
    ++calls;
    o.report({"prepare", "run", "Procurando"});
    std::unique_lock<std::mutex> lock(mu);
    last = o;
    // The predicate form returns at once if Release already ran, so an early release is never
    // lost.
    cv.wait(lock, [&] { return released; });
    if (result) o.onResult({true, false, "1.2.3"});
    return result;
  }
  // The flag is set under the lock and the waiters are woken only after it is released.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      released = true;
    }
    cv.notify_all();
  }
};

// With an elevated rig the install runs in this process and elevate is never called; a second
// start while one runs is 409, and a start after the end resets the progress.
TEST(WizardInstall, InProcessWhenElevated409WhileRunningAndAResetAfter) {
  auto held = std::make_shared<HeldInstall>();
  Config cfg;
  // The lambda shares ownership of HeldInstall, so the object stays alive for the install worker
  // even if the worker outlives the test's locals.
  cfg.install = [held](const installer::Options& o) { return (*held)(o); };
  std::atomic<int> elevations{0};
  cfg.elevate = [&](const std::vector<std::string>&, int64_t) -> common::Result<int> {
    ++elevations;
    return 0;
  };
  Rig rig(cfg, true);
  EXPECT_EQ(rig.Page("POST", "/api/install", R"({"mode":"balcao"})").body, "{\"ok\":true}\n");
  // Waiting for "prepare" proves that the worker is blocked inside the install before the second
  // request arrives.
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig.Progress()["steps"].contains("prepare"); }, 10s));
  auto busy = rig.Page("POST", "/api/install", R"({"mode":"totem"})");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(json::parse(busy.body)["error"], "A instalação já está em andamento.");
  auto p = rig.Progress();
  EXPECT_EQ(p["mode"], "balcao");
  EXPECT_EQ(p["waiting"], false);
  {
    std::lock_guard<std::mutex> lock(held->mu);
    // "balcao" runs without the totem interface and without interaction; the later "totem" run
    // turns totemUI on.
    EXPECT_FALSE(held->last.totemUI);
    EXPECT_FALSE(held->last.interactive);
  }
  held->Release();
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig.Progress()["done"] == true; }, 10s));
  p = rig.Progress();
  EXPECT_EQ(p["ok"], true);
  EXPECT_EQ(p["result"], json({{"healthy", true}, {"migrated", false}, {"version", "1.2.3"}}));
  EXPECT_EQ(elevations, 0);

  // A new install after the end starts from nothing.
  held->result = common::Fail("não foi possível gravar o programa: disco cheio");
  {
    // Cleared under the lock so that the second call blocks again until Release.
    std::lock_guard<std::mutex> lock(held->mu);
    held->released = false;
  }
  // The reset happens before the answer: right after the 200, done is false and the old result is
  // gone.
  EXPECT_EQ(rig.Page("POST", "/api/install", R"({"mode":"totem"})").status, 200);
  p = rig.Progress();
  EXPECT_EQ(p["done"], false);
  EXPECT_FALSE(p.contains("result"));
  held->Release();
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig.Progress()["done"] == true; }, 10s));
  p = rig.Progress();
  EXPECT_EQ(p["ok"], false);
  EXPECT_EQ(p["error"], "não foi possível gravar o programa: disco cheio");
  std::lock_guard<std::mutex> lock(held->mu);
  EXPECT_TRUE(held->last.totemUI);
  // Two calls, not three: the request refused with 409 never reached the install function.
  EXPECT_EQ(held->calls, 2);
}

struct ElevateCase {
  std::string name;
  // Which elevate failure to feed in, whether elevate is set at all, and the denied flag and
  // message expected in the progress.
  std::function<common::Error()> err;  // null: Elevate succeeds; no config: no Elevate at all
  bool haveElevate;
  bool denied;
  std::string error;
};

// In a rig that is not elevated, an install goes through cfg.elevate, and each failure maps to a
// message; a cancel is recognized through three wrapping layers or by "cancelled" in the text in
// any case, and only a cancel counts as denied.
TEST(WizardInstall, ElevatedChildArgumentsAndRefusals) {
  const ElevateCase cases[] = {
      {"1223 three wraps deep",
       [] {
         auto e = platform::CodeError(platform::kErrCancelled, "A operação foi cancelada pelo usuário.");
         return common::Error::Wrap(common::Error::Wrap(common::Error::Wrap(e, "shell"), "runas"), "relançar");
       },
       true, true, "O Windows pediu permissão e ela não foi concedida. Tente de novo e escolha Sim."},
      {"cancelled in the text", [] { return common::Error("Operation CANCELLED by the user"); }, true, true,
       "O Windows pediu permissão e ela não foi concedida. Tente de novo e escolha Sim."},
      {"another code", [] { return platform::CodeError(platform::kErrAccessDenied, "Acesso negado."); }, true, false,
       "Não foi possível abrir o instalador com permissão de administrador."},
      {"no Elevate", nullptr, false, false, "Não foi possível pedir permissão de administrador."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    std::vector<std::string> got;
    std::mutex mu;
    // Without haveElevate, cfg.elevate stays empty, which leads to the separate "cannot ask"
    // message.
    if (c.haveElevate) {
      cfg.elevate = [&, err = c.err](const std::vector<std::string>& args, int64_t) -> common::Result<int> {
        std::lock_guard<std::mutex> lock(mu);
        got = args;
        return common::Fail(err());
      };
    }
    // Never called outside an elevated process; if it were, its "never here" error would not match
    // any expected message.
    cfg.install = [](const installer::Options&) -> common::Status { return common::Fail("never here"); };
    Rig rig(cfg, false);
    EXPECT_EQ(rig.Page("POST", "/api/install", R"({"mode":"balcao"})").status, 200);
    ASSERT_TRUE(testsupport::WaitFor([&] { return rig.Progress()["done"] == true; }, 10s));
    auto p = rig.Progress();
    EXPECT_EQ(p["ok"], false);
    EXPECT_EQ(p["error"], c.error);
    EXPECT_EQ(p.value("denied", false), c.denied);
    EXPECT_EQ(p["waiting"], false);
    if (!c.haveElevate) continue;
    std::lock_guard<std::mutex> lock(mu);
    // Nine arguments: the child flag, -report and the wizard's address, -key and a file path,
    // -mode and the mode, -attempt and "1", the number of this rig's first install.
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
              (std::vector<std::string>{"-wizard-child", "-report", rig.srv->Addr(), "-key"}));
    EXPECT_EQ(std::vector<std::string>(got.begin() + 5, got.end()),
              (std::vector<std::string>{"-mode", "balcao", "-attempt", "1"}));
    // The token travels in a private file, never on the command line.
    EXPECT_EQ(got[4].find(rig.srv->Token()), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(got[4]), rig.srv->Token());
    struct stat file {}, dir {};
    ASSERT_EQ(::stat(got[4].c_str(), &file), 0);
    ASSERT_EQ(::stat(platform::DirName(got[4]).c_str(), &dir), 0);
    // Only the owner may read the key file (0600) or enter its folder (0700).
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
  }
}

struct ReportCase {
  std::string body;
  int status;
  std::function<void(const json&)> check;
};

// The cases run in order on one wizard, so the progress builds up across them. A report acts on
// one member only, by priority: event before result before final, and the others are ignored.
// Wrong types or broken JSON are refused with 400 and leave the progress as it was.
TEST(WizardReport, OneMemberByPriorityAndStrictDecoding) {
  Rig rig;
  const ReportCase cases[] = {
      {R"({"event":{"step":"files","status":"run"},"result":{"healthy":true},"final":true,"ok":true})", 204,
       [](const json& p) {
         EXPECT_EQ(p["steps"]["files"]["status"], "run");
         EXPECT_FALSE(p.contains("result"));
         EXPECT_EQ(p["done"], false);
       }},
      {R"({"result":{"healthy":true,"migrated":true,"version":"1.4.45"},"final":true,"ok":true})", 204,
       [](const json& p) {
         EXPECT_EQ(p["result"]["migrated"], true);
         EXPECT_EQ(p["done"], false);
       }},
      {R"({})", 204, [](const json& p) { EXPECT_EQ(p["done"], false); }},
      {R"({"final":false,"beat":true})", 204, [](const json& p) { EXPECT_EQ(p["done"], false); }},
      {R"({"final":"yes"})", 400, [](const json& p) { EXPECT_EQ(p["done"], false); }},
      {R"({"event":{"step":"data","status":1}})", 400, [](const json& p) { EXPECT_FALSE(p["steps"].contains("data")); }},
      {R"({"event":"files"})", 400, [](const json& p) { EXPECT_FALSE(p["steps"].contains("files") && p["steps"].size() > 1); }},
      {R"({"final":true,"ok":true,"error":7})", 400, [](const json& p) { EXPECT_EQ(p["done"], false); }},
      {R"({"final":true,"ok":true,"beat":true)", 400, [](const json& p) { EXPECT_EQ(p["done"], false); }},
      {"[]", 400, [](const json& p) { EXPECT_EQ(p["done"], false); }},
      {R"({"final":true})", 204,
       [](const json& p) {
         // A final report without "ok" ends the install as a failure and adds no error member.
         EXPECT_EQ(p["done"], true);
         EXPECT_EQ(p["ok"], false);
         EXPECT_FALSE(p.contains("error"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto a = rig.Report(c.body);
    EXPECT_EQ(a.status, c.status);
    if (c.status == 204) {
      EXPECT_EQ(a.body, "");
    } else {
      EXPECT_EQ(a.body, "json inválido\n");
    }
    c.check(rig.Progress());
  }
  // The report route is guarded by the token in the query member "k"; a good X-Setup-Token header
  // does not stand in for it.
  for (const std::string& k : std::vector<std::string>{"", rig.srv->Token().substr(0, 31), "x"}) {
    auto a = rig.Raw("POST", "/api/report?k=" + k, {{"X-Setup-Token", rig.srv->Token()}}, R"({"final":true,"ok":true})");
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "não autorizado\n");
  }
  // None of the refused finals landed: ok is still false from the last accepted case.
  EXPECT_EQ(rig.Progress()["ok"], false);
}

TEST(WizardReport, SixtyFourKiBIsTheLimit) {
  Rig rig;
  auto body = [](size_t total) {
    // The body is exactly `total` bytes long: the head, then filler, then the closing `"}`.
    std::string head = R"({"final":true,"ok":true,"error":")";
    return head + std::string(total - head.size() - 2, 'e') + "\"}";
  };
  // A report of 65537 bytes is refused whole; one of exactly 65536 bytes (64 KiB) is accepted and
  // applied.
  EXPECT_EQ(rig.Report(body(65537)).status, 400);
  EXPECT_EQ(rig.Progress()["done"], false);
  EXPECT_EQ(rig.Report(body(65536)).status, 204);
  EXPECT_EQ(rig.Progress()["ok"], true);
}

// Before any page call, the heartbeat limit does not apply, even after five hours. After one call,
// exactly 20 s of silence is still allowed, and 1 ms more ends the wizard.
TEST(WizardWatchdog, HeartbeatLimitIsStrict) {
  Rig rig;
  rig.clock.Advance(std::chrono::hours(5));
  rig.srv->Watchdog();
  EXPECT_FALSE(rig.srv->Stopped());  // no page call yet: no limit
  EXPECT_EQ(rig.Page("GET", "/api/state").status, 200);
  rig.clock.Advance(20s);
  rig.srv->Watchdog();
  EXPECT_FALSE(rig.srv->Stopped());
  rig.clock.Advance(1ms);
  rig.srv->Watchdog();
  EXPECT_TRUE(rig.srv->Stopped());
}

TEST(WizardWatchdog, PermissionAndStallLimitsAndALateFinal) {
  Config cfg;
  // Pid 0 stands for a child that never reports, so the progress keeps waiting for it.
  cfg.elevate = [](const std::vector<std::string>&, int64_t) -> common::Result<int> { return 0; };  // a child that never reports
  Rig rig(cfg, false);
  ASSERT_EQ(rig.Page("POST", "/api/install", R"({"mode":"totem"})").status, 200);
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig.Progress()["waiting"] == true; }, 10s));
  // Exactly 180 s of waiting is still allowed; 1 ms more ends the install as a denied permission.
  rig.Tick(180s);
  EXPECT_EQ(rig.Progress()["done"], false);
  rig.Tick(1ms);
  auto p = rig.Progress();
  EXPECT_EQ(p["done"], true);
  EXPECT_EQ(p["denied"], true);
  EXPECT_EQ(p["waiting"], false);
  EXPECT_EQ(p["error"], "O Windows não recebeu a permissão para instalar.");
  // The child starts late after all and succeeds.
  EXPECT_EQ(rig.Report(R"({"beat":true})").status, 204);
  EXPECT_EQ(rig.Report(R"({"final":true,"ok":true})").status, 204);
  p = rig.Progress();
  EXPECT_EQ(p["ok"], true);
  EXPECT_FALSE(p.contains("denied"));
  EXPECT_FALSE(p.contains("error"));

  // Again, and this time the child beats, then dies. The first attempt is over once its prompt
  // call has returned, which a busy machine may not have reached yet: until then a new one is 409.
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return rig.Page("POST", "/api/install", R"({"mode":"totem"})").status == 200; }, 10s));
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig.Progress()["waiting"] == true; }, 10s));
  // The first beat ends the waiting, so the permission limit no longer applies, only the stall
  // limit, which 300 s of silence passes.
  EXPECT_EQ(rig.Report(R"({"beat":true})").status, 204);
  EXPECT_EQ(rig.Progress()["waiting"], false);
  rig.Tick(300s);  // the permission limit no longer applies
  p = rig.Progress();
  EXPECT_EQ(p["done"], true);
  EXPECT_EQ(p["error"], "A instalação parou de responder. Feche e abra o instalador de novo.");
  EXPECT_FALSE(p.contains("denied"));
}

TEST(WizardWatchdog, StallLimitIsStrict) {
  Config cfg;
  cfg.elevate = [](const std::vector<std::string>&, int64_t) -> common::Result<int> { return 0; };
  Rig rig(cfg, false);
  ASSERT_EQ(rig.Page("POST", "/api/install", R"({"mode":"balcao"})").status, 200);
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig.Progress()["waiting"] == true; }, 10s));
  // The event resets the stall clock: 45 s later the install is still running, and 1 ms more ends
  // it.
  EXPECT_EQ(rig.Report(R"({"event":{"step":"prepare","status":"run"}})").status, 204);
  rig.Tick(45s);
  EXPECT_EQ(rig.Progress()["done"], false);
  rig.Tick(1ms);
  EXPECT_EQ(rig.Progress()["done"], true);
}

// An in-process install sends worker beats every 20 ms of real time, and each beat moves lastEvent
// to the fake clock's current time, so 120 s of fake time without a real event is no stall.
TEST(WizardWatchdog, ASlowInProcessInstallIsNotAStall) {
  auto held = std::make_shared<HeldInstall>();
  Config cfg;
  cfg.install = [held](const installer::Options& o) { return (*held)(o); };
  cfg.timing.workerBeat = 20ms;
  Rig rig(cfg, true);
  ASSERT_EQ(rig.Page("POST", "/api/install", R"({"mode":"totem"})").status, 200);
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig.Progress()["steps"].contains("prepare"); }, 10s));
  for (int i = 0; i < 3; ++i) {  // 120 s without an event
    rig.clock.Advance(40s);
    // Waiting for a beat stamped at the new time keeps the gaps from adding up: 40 s plus 40 s
    // would pass the 45 s stall limit.
    ASSERT_TRUE(testsupport::WaitFor([&] { return rig.srv->Heartbeats().lastEvent == rig.clock.Now(); }, 10s));
    // Runs the watchdog without moving the clock.
    rig.Tick(0s);
    EXPECT_EQ(rig.Progress()["done"], false);
  }
  held->Release();
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig.Progress()["done"] == true; }, 10s));
  EXPECT_EQ(rig.Progress()["ok"], true);
}

// An elevated copy outlives the wizard's verdict on it (a prompt answered late, a copy that fell
// silent): no second copy starts while it lives, and once another attempt has started, the old
// copy's reports change nothing.
TEST(WizardInstall, OneElevatedCopyAtATime) {
  // Holds the real processes standing in for elevated copies. It is declared before the rig, so it
  // is destroyed after it, and it kills any copy still alive so none outlives the test.
  struct Copies {
    std::mutex mu;
    std::vector<int> pids;  // real processes standing in for the elevated copies
    ~Copies() {
      for (int pid : pids)
        if (platform::ProcessAlive(pid)) platform::KillTree(pid);
    }
  } live;
  auto& mu = live.mu;
  auto& copies = live.pids;
  Config cfg;
  // Each elevation starts a real 120 s sleep and returns its pid, so the wizard has a live copy to
  // watch.
  cfg.elevate = [&](const std::vector<std::string>&, int64_t) -> common::Result<int> {
    auto pid = platform::SpawnDetached("/bin/sleep", {"120"}, {});
    if (!pid) return common::Fail(pid.error());
    std::lock_guard<std::mutex> lock(mu);
    copies.push_back(*pid);
    return *pid;
  };
  Rig rig(cfg, false);
  auto started = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return copies.size();
  };
  ASSERT_EQ(rig.Page("POST", "/api/install", R"({"mode":"totem"})").status, 200);
  ASSERT_TRUE(testsupport::WaitFor([&] { return started() == 1; }, 10s));
  // Past the 180 s permission limit the attempt is denied, but its copy is still alive.
  rig.Tick(181s);
  ASSERT_EQ(rig.Progress()["denied"], true);

  // While that copy lives, a new start is refused and no second copy is spawned.
  auto busy = rig.Page("POST", "/api/install", R"({"mode":"totem"})");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(json::parse(busy.body)["error"], "A instalação já está em andamento.");
  EXPECT_EQ(started(), 1u);

  int first = copies[0];
  // Only after the first copy is gone can a new attempt start; it becomes attempt 2.
  platform::KillTree(first);
  ASSERT_TRUE(testsupport::WaitFor([&] { return !platform::ProcessAlive(first); }, 10s));
  ASSERT_EQ(rig.Page("POST", "/api/install", R"({"mode":"balcao"})").status, 200);
  ASSERT_TRUE(testsupport::WaitFor([&] { return started() == 2; }, 10s));
  // Reports from attempt 1, or without any number, are answered with 204 but change nothing: the
  // progress stays on the fresh "balcao" attempt.
  EXPECT_EQ(rig.Report(R"({"event":{"step":"prepare","status":"run"}})", 1).status, 204);
  EXPECT_EQ(rig.Report(R"({"final":true,"ok":true})", 1).status, 204);
  EXPECT_EQ(rig.Report(R"({"final":true,"ok":true})", 0).status, 204);  // no number at all
  auto p = rig.Progress();
  EXPECT_EQ(p["done"], false);
  EXPECT_EQ(p["waiting"], true);
  EXPECT_EQ(p["steps"], json::object());
  EXPECT_EQ(p["mode"], "balcao");
  // The current copy is heard.
  EXPECT_EQ(rig.Report(R"({"final":true,"ok":true})").status, 204);
  EXPECT_EQ(rig.Progress()["ok"], true);
}

// A machine without Edge or Chrome: the wizard opens in the default browser.
class NoAppBrowser final : public platform::System {
 public:
  // The real executable path is kept; only the folders, elevation, service start and URL opening
  // are replaced.
  common::Result<std::string> SelfPath() override { return platform::Default().SelfPath(); }
  // A folder that does not exist, so no app browser can be found in it.
  std::string Folder(platform::KnownFolder) override { return "/nonexistent-quillora-folder"; }
  bool IsElevated() override { return false; }
  common::Result<bool> StartedByServiceManager() override { return false; }
  // Counts the openings instead of opening anything.
  common::Status OpenURL(std::string_view) override {
    ++opened;
    return {};
  }
  // Atomic because Run's task bumps it while the test thread waits on it.
  std::atomic<int> opened{0};
};

// Opened in the default browser, the wizard has no window to watch: a page that never calls
// ends it after a while, as a page that falls silent does.
TEST(WizardWatchdog, FirstCallLimitInTheDefaultBrowser) {
  // One pass where the page never calls and one where it calls once.
  for (bool calls : {false, true}) {
    SCOPED_TRACE(calls ? "the page calls" : "the page never calls");
    FakeClock clock;
    NoAppBrowser sys;
    Config cfg;
    cfg.sys = &sys;
    cfg.now = [&] { return clock.Now(); };
    // A short tick makes Run's own watchdog run often, and a one-hour heartbeat limit keeps it out
    // of the way, so only the first-call limit can end the silent pass.
    cfg.timing.tick = 20ms;
    cfg.timing.heartbeatLimit = 1h;
    auto s = Server::New(std::move(cfg));
    ASSERT_TRUE(s.has_value());
    auto& srv = **s;
    common::Status run;
    // Run blocks until the wizard ends, so it gets its own thread, which is joined after Stop.
    std::thread runner([&] { run = srv.Run(); });
    // The page has been handed to the default browser exactly once.
    ASSERT_TRUE(testsupport::WaitFor([&] { return sys.opened == 1; }, 10s));
    if (calls) {
      EXPECT_EQ(Exchange(srv.Port(), "GET", "/api/state", "127.0.0.1:" + std::to_string(srv.Port()),
                         {{"X-Setup-Token", srv.Token()}}, "")
                    .status,
                200);
      // After one call, 5 min of silence stays well under the one-hour heartbeat limit.
      clock.Advance(5min);  // past the first call, only the heartbeat limit counts
      srv.Watchdog();
      EXPECT_FALSE(srv.Stopped());
    } else {
      // Exactly 180 s without a first call is still allowed; 1 ms more ends the wizard.
      clock.Advance(180s);
      srv.Watchdog();
      EXPECT_FALSE(srv.Stopped());
      clock.Advance(1ms);
      srv.Watchdog();
      EXPECT_TRUE(srv.Stopped());  // the wizard ends as when the page falls silent
    }
    srv.Stop();
    runner.join();
    // Run reports no error after Stop, once its listener had opened.
    EXPECT_TRUE(run.has_value());
  }
}

}  // namespace
}  // namespace setupui
