// QuilloraTotem-Installer.exe -preview under wine, driven from Linux: the wizard's server writes
// its page address to the file QUILLORA_SETUP_URLFILE names, answers its token-guarded API only
// with the token (and only for its own address), walks the demonstration install, and ends with
// status 0 when the page finishes, removing its run folder. (The modes that install: the
// install's wine test, in a prefix of its own.)
// (Started with the variables of wine_rig.h and QUILLORA_WINDOWS_INSTALLER, the installer program.)

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "common/build_config.h"
#include "wine_rig.h"

namespace agenttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;


struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
  httplib::Headers headers;
  json j;
};

class WineWizard : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    installer_ = Env("QUILLORA_WINDOWS_INSTALLER");
    if (installer_.empty()) GTEST_FAIL() << "QUILLORA_WINDOWS_INSTALLER é obrigatória";
  }

  // The wizard's run folders in the prefix's temporary folders (the prefix's users' own).
  std::set<std::string> RunFolders() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(fs::path(prefix_) / "drive_c/users", ec)) {
      for (const char* temp : {"AppData/Local/Temp", "Temp"}) {
        std::error_code inner;
        for (const auto& e : fs::directory_iterator(user.path() / temp, inner)) {
          if (e.path().filename().string().starts_with("quillora-wizard-")) out.insert(e.path().string());
        }
      }
    }
    return out;
  }

  Answer Call(const std::string& method, const std::string& path, const httplib::Headers& headers,
              const std::string& body = "") {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_connection_timeout(30);
    cli.set_read_timeout(60);
    auto res = method == "GET"      ? cli.Get(path, headers)
               : method == "DELETE" ? cli.Delete(path, headers)
                                    : cli.Post(path, headers, body, "application/json");
    if (!res) return {};
    Answer a{res->status, res->body, res->headers, json::parse(res->body, nullptr, false)};
    return a;
  }
  Answer Guarded(const std::string& method, const std::string& path, const json& body = nullptr) {
    return Call(method, path, {{"X-Setup-Token", token_}}, body.is_null() ? "" : body.dump());
  }

  std::string installer_;
  int port_ = 0;
  std::string token_;
};

TEST_F(WineWizard, ThePreviewAnswersItsGuardedAPIAndEndsWhenThePageFinishes) {
  const std::set<std::string> before = RunFolders();
  const std::string urlFile = dir_ / "wizard-url";
  testsupport::Child wizard =
      Wine(installer_, {"-preview"}, "wizard",
           {{"QUILLORA_SETUP_URLFILE", WinePath(urlFile)}, {"QUILLORA_DISCOVERY", "off"}});

  // The address, once the server listens: http://127.0.0.1:<port>/?t=<32 hexadecimal digits>.
  std::string url;
  ASSERT_TRUE(testsupport::WaitFor([&] {
    url = testsupport::ReadFile(urlFile);
    return !url.empty() || !wizard.Running();
  }, kStartLimit, 100ms)) << Output("wizard");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(^http://127\.0\.0\.1:([0-9]+)/\?t=([0-9a-f]{32})$)")))
      << "[" << url << "]\n" << Output("wizard");
  port_ = std::stoi(m[1].str());
  token_ = m[2].str();

  // Its run folder holds the token (the elevated copy's key) and the forward page.
  std::set<std::string> during = RunFolders();
  std::string run;
  for (const auto& f : during) {
    if (!before.contains(f)) run = f;
  }
  ASSERT_FALSE(run.empty()) << "sem pasta do assistente";
  EXPECT_EQ(testsupport::ReadFile(run + "/key"), token_);
  EXPECT_NE(testsupport::ReadFile(run + "/open.html").find("location.replace(\"" + url + "\")"), std::string::npos);

  // Without the token, with another one, or for another address: refused; with it: answered.
  const std::string other(32, 'a');
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    int status;
    std::string body;  // the text answer without its line feed, or empty for JSON
  };
  const Case cases[] = {
      {"state without the token", "GET", "/api/state", {}, 403, "não autorizado"},
      {"state with another token", "GET", "/api/state", {{"X-Setup-Token", other}}, 403, "não autorizado"},
      {"state with the token in the query", "GET", "/api/state?t=" + token_, {}, 403, "não autorizado"},
      {"install without the token", "POST", "/api/install", {}, 403, "não autorizado"},
      {"finish without the token", "POST", "/api/finish", {}, 403, "não autorizado"},
      {"report without its key", "POST", "/api/report", {}, 403, "não autorizado"},
      {"page without the token", "GET", "/", {}, 403, "Abra o instalador pelo programa QuilloraTotem-Installer."},
      {"page with another token", "GET", "/?t=" + other, {}, 403, "Abra o instalador pelo programa QuilloraTotem-Installer."},
      {"state for another address", "GET", "/api/state", {{"X-Setup-Token", token_}, {"Host", "127.0.0.2:" + std::to_string(port_)}},
       403, "host inválido"},
      {"an unknown path", "GET", "/api/nothing", {{"X-Setup-Token", token_}}, 404, "404 page not found"},
      {"state with the token, for localhost", "GET", "/api/state", {{"X-Setup-Token", token_}, {"Host", "localhost:" + std::to_string(port_)}},
       200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = Call(c.method, c.path, c.headers);
    ASSERT_EQ(a.status, c.status) << a.body << Output("wizard");
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body + "\n");
    }
  }
  Answer wrongMethod = Call("DELETE", "/api/state", {{"X-Setup-Token", token_}});
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(wrongMethod.headers.find("Allow") == wrongMethod.headers.end() ? "" : wrongMethod.headers.find("Allow")->second,
            "GET, HEAD");

  Answer page = Call("GET", "/?t=" + token_, {});
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Instalação do Quillora Totem</title>"), std::string::npos);

  Answer state = Guarded("GET", "/api/state");
  ASSERT_EQ(state.status, 200) << state.body;
  EXPECT_EQ(state.j["version"], build::kVersion) << state.body;
  EXPECT_EQ(state.j["preview"], true);
  EXPECT_EQ(state.j["elevated"], false);
  EXPECT_EQ(state.j["service"], "não instalado");
  EXPECT_FALSE(state.j.value("hostname", "").empty()) << state.body;

  // The demonstration's pairing codes: refused ones, a counter PC, a kiosk.
  EXPECT_EQ(Guarded("POST", "/api/code/preview", {{"code", "00000000"}}).j["ok"], false);
  Answer counter = Guarded("POST", "/api/code/preview", {{"code", "22222222"}});
  EXPECT_EQ(counter.j["ok"], true) << counter.body;
  EXPECT_EQ(counter.j["kind"], "balcao") << counter.body;
  EXPECT_EQ(Guarded("POST", "/api/code/preview", {{"code", "33333333"}}).j["kind"], "totem");
  EXPECT_EQ(Guarded("POST", "/api/code/preview", {{"code", "123"}}).j["error"], "O código tem 8 letras e números. Confira no painel.");

  // The demonstration install: every step, and the agent it pretends to have installed answers.
  EXPECT_EQ(Guarded("POST", "/api/install", {{"mode", "nenhum"}}).status, 400);
  Answer started = Guarded("POST", "/api/install", {{"mode", "totem"}});
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.j, json({{"ok", true}}));
  json progress;
  ASSERT_TRUE(testsupport::WaitFor([&] {
    progress = Guarded("GET", "/api/progress").j;
    return progress.is_object() && progress.value("done", false);
  }, 120s, 200ms)) << progress.dump();
  EXPECT_EQ(progress["ok"], true) << progress.dump();
  for (const char* step : {"prepare", "files", "data", "service", "shortcuts", "start"}) {
    EXPECT_EQ(progress["steps"][step]["status"], "ok") << step << " " << progress.dump();
  }
  Answer agent = Guarded("GET", "/api/agent");
  EXPECT_EQ(agent.j["online"], true) << agent.body;

  // The page finishes: the wizard ends by itself, and its run folder with it.
  EXPECT_EQ(Guarded("POST", "/api/finish").j, json({{"ok", true}}));
  auto status = wizard.Wait(kStopLimit);
  ASSERT_TRUE(status.has_value()) << "o assistente não terminou\n" << Output("wizard");
  EXPECT_EQ(*status, 0) << Output("wizard");
  EXPECT_FALSE(fs::exists(run)) << "a pasta do assistente ficou";
}

}  // namespace
}  // namespace agenttest
