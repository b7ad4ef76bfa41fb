// The setup wizard end to end: the real installer program, unelevated, installing the agent it
// carries through its elevated copy on a simulated Windows machine.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/text.h"
#include "platform/desktop.h"
#include "platform/processes.h"
#include "sim_rig.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Whether any process's command line holds `needle`.
bool OnSomeCommandLine(const std::string& needle) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (testsupport::ReadFile(e.path().string() + "/cmdline").find(needle) != std::string::npos) return true;
  }
  return false;
}

class Wizard {
 public:
  Wizard(const std::string& address) {
    std::smatch m;
    static const std::regex split(R"(^http://127\.0\.0\.1:([0-9]+)/\?t=([0-9a-f]{32})$)");
    EXPECT_TRUE(std::regex_match(address, m, split)) << address;
    if (m.empty()) return;
    port_ = std::stoi(m[1].str());
    token_ = m[2].str();
  }
  const std::string& token() const { return token_; }
  std::pair<int, json> Call(const std::string& method, const std::string& path, const std::string& body = "") {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(30);
    httplib::Headers h{{"X-Setup-Token", token_}};
    last_ = std::chrono::steady_clock::now();  // the wizard counts from the request's arrival
    auto res = method == "GET" ? cli.Get(path, h) : cli.Post(path, h, body, "application/json");
    if (!res) return {0, nullptr};
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  std::pair<int, std::string> Index() {
    httplib::Client cli("127.0.0.1", port_);
    auto res = cli.Get("/?t=" + token_);
    if (!res) return {0, ""};
    return {res->status, res->body};
  }
  json Install(const std::string& mode) {
    EXPECT_EQ(Call("POST", "/api/install", json{{"mode", mode}}.dump()).first, 200);
    json p;
    EXPECT_TRUE(testsupport::WaitFor([&] {
      p = Call("GET", "/api/progress").second;
      return p.is_object() && p.value("done", false);
    }, 180s, 250ms)) << p.dump();
    return p;
  }
  std::chrono::steady_clock::time_point last() const { return last_; }

 private:
  int port_ = 0;
  std::string token_;
  std::chrono::steady_clock::time_point last_;
};

TEST(WizardE2E, InstallsTheCarriedAgentThroughItsElevatedCopy) {
  SimRig rig;
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  rig.InstallBrowser();
  testsupport::TempDir tmp;
  testsupport::WriteFile(rig.root() + "/uac-consent", "no");

  testsupport::SpawnOptions o;
  o.env = rig.Env(false);
  o.env["TMPDIR"] = tmp.path();
  o.stderrPath = rig.root() + "/wizard.stderr";
  testsupport::Child wizard(INSTALLER_BIN, {}, o);

  // The window gets the private forward page, which leads to the page address.
  std::vector<std::string> argv;
  ASSERT_TRUE(testsupport::WaitFor([&] {
    auto lines = Lines(rig.root() + "/browser-argv.log");
    if (lines.empty()) return false;
    argv = json::parse(lines[0]).get<std::vector<std::string>>();
    return true;
  }, 30s));
  ASSERT_FALSE(argv.empty());
  ASSERT_TRUE(argv[0].starts_with("--app=file://")) << argv[0];
  auto forward = testsupport::ReadFile(argv[0].substr(13));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(forward, m, std::regex(R"re(location\.replace\("([^"]+)"\))re")));
  Wizard w(m[1].str());
  ASSERT_FALSE(w.token().empty());
  EXPECT_EQ(w.Index().first, 200);
  EXPECT_FALSE(OnSomeCommandLine(w.token()));

  // Permission refused, then given on the retry.
  auto p = w.Install("totem");
  EXPECT_EQ(p["ok"], false);
  EXPECT_EQ(p["denied"], true);
  EXPECT_EQ(p["error"], "O Windows pediu permissão e ela não foi concedida. Tente de novo e escolha Sim.");
  testsupport::WriteFile(rig.root() + "/uac-consent", "yes");
  EXPECT_EQ(w.Call("POST", "/api/install", R"({"mode":"totem"})").first, 200);
  ASSERT_TRUE(testsupport::WaitFor([&] {
    return !Lines(rig.root() + "/relaunched.args").empty();  // written after its process id
  }, 30s));
  EXPECT_FALSE(OnSomeCommandLine(w.token())) << "the child got the token on its command line";
  // Its elevation prompt belonged to the wizard's window, the one in front.
  int64_t wizardHandle = 0;
  for (const auto& win : platform::TopLevelWindows())
    if (win.title == "Instalação do Quillora Totem") wizardHandle = win.handle;
  ASSERT_NE(wizardHandle, 0);
  EXPECT_EQ(Lines(rig.root() + "/relaunched.owners"), std::vector<std::string>{std::to_string(wizardHandle)});
  // The copy is the wizard's second attempt, and says so on every report.
  auto copyArgs = json::parse(Lines(rig.root() + "/relaunched.args").at(0)).get<std::vector<std::string>>();
  auto at = std::find(copyArgs.begin(), copyArgs.end(), "-attempt");
  ASSERT_NE(at, copyArgs.end());
  ASSERT_NE(at + 1, copyArgs.end());
  EXPECT_EQ(*(at + 1), "2");
  json prog;
  ASSERT_TRUE(testsupport::WaitFor([&] {
    prog = w.Call("GET", "/api/progress").second;
    return prog.is_object() && prog.value("done", false);
  }, 180s, 250ms)) << prog.dump() << testsupport::ReadFile(rig.root() + "/relaunched.out");
  EXPECT_EQ(prog["ok"], true) << prog.dump() << testsupport::ReadFile(rig.root() + "/relaunched.out");
  for (const auto& step : {"prepare", "files", "data", "service", "shortcuts", "start"}) {
    EXPECT_EQ(prog["steps"][step]["status"], "ok") << step << " " << prog.dump();
  }
  auto version = platform::RunCaptured(QUILLORA_AGENT_BIN, {"-version"}, 10s);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(prog["result"]["version"], std::string(common::TrimSpace(version->out)));
  EXPECT_EQ(prog["result"]["healthy"], true);
  EXPECT_EQ(testsupport::ReadFile(rig.InstalledExe()), testsupport::ReadFile(QUILLORA_AGENT_BIN));
  EXPECT_EQ(rig.Service()["state"], 4);
  for (const auto& e : fs::directory_iterator(tmp.path())) {  // the run folder and the window's profile only
    auto name = e.path().filename().string();
    EXPECT_TRUE(name.starts_with("quillora-wizard-") || name.starts_with("quillora-setup-")) << name << " left behind";
  }

  // Opening the kiosk screen leaves the wizard's own window alone.
  EXPECT_EQ(w.Call("POST", "/api/open-local").second, json({{"ok", true}}));
  ASSERT_TRUE(testsupport::WaitFor([&] { return Lines(rig.root() + "/browser-argv.log").size() == 2; }, 30s));
  auto kiosk = json::parse(Lines(rig.root() + "/browser-argv.log")[1]);
  EXPECT_EQ(kiosk[0], "--app=http://127.0.0.1:8080");
  EXPECT_EQ(kiosk[2], "--kiosk");
  bool wizardWindow = false;
  for (const auto& win : platform::TopLevelWindows()) wizardWindow |= win.title == "Instalação do Quillora Totem";
  EXPECT_TRUE(wizardWindow);
  EXPECT_FALSE(wizard.Wait(1s).has_value()) << "the wizard ended with its window";

  // The page falls silent: the wizard ends at the next tick after 20 s, closing its window.
  auto last = w.last();
  ASSERT_EQ(wizard.Wait(90s), 0) << testsupport::ReadFile(o.stderrPath);
  auto quiet = std::chrono::steady_clock::now() - last;
  EXPECT_GE(quiet, 20s);
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the run folder stays after the end";
  EXPECT_TRUE(testsupport::WaitFor([] {
    for (const auto& win : platform::TopLevelWindows())
      if (win.title == "Instalação do Quillora Totem") return false;
    return true;
  }, 30s)) << "the wizard's window stays open";
  EXPECT_TRUE(rig.CloseWindows()) << "the kiosk screen stays open";
}

// Another program replaces the extracted agent after the installer checked it, while the elevated
// install waits for the machine's install lock: the installed copy is checked again and refused.
TEST(InstallerE2E, AProgramReplacedAfterItsCheckIsNeverInstalled) {
  SimRig rig;
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  fs::create_directories(rig.DataRoot());
  int lock = ::open((rig.DataRoot() + "/install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  rig.Answers({6, 7});
  const std::string tmp = rig.root() + "/tmp";
  fs::create_directories(tmp);
  testsupport::SpawnOptions o;
  o.env = rig.Env(true);
  o.env["TMPDIR"] = tmp;
  o.stdoutPath = rig.root() + "/installer.stdout";
  testsupport::Child installer(INSTALLER_BIN, {"-classic"}, o);
  // Both questions answered: the carried agent was extracted and checked before them.
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig.Boxes().size() >= 2; }, 30s, 20ms));
  std::string extracted;
  for (const auto& e : fs::recursive_directory_iterator(tmp))
    if (e.path().filename().string().rfind("quillora-agent-setup-", 0) == 0) extracted = e.path().string();
  ASSERT_FALSE(extracted.empty());
  const std::string tampered = "\x7f" "ELF not the carried agent";
  testsupport::WriteFile(extracted, tampered);
  ::close(lock);  // the install goes on
  ASSERT_TRUE(installer.Wait(120s).has_value());
  auto boxes = rig.Boxes();
  std::string last = boxes.back()["text"];
  EXPECT_EQ(boxes.back()["title"], "Quillora Totem — erro na instalação");
  EXPECT_NE(last.find("o programa instalado não confere com o pacote do instalador"), std::string::npos) << last;
  EXPECT_NE(testsupport::ReadFile(rig.InstalledExe()), tampered);
  EXPECT_TRUE(rig.Service().is_null()) << rig.Service().dump();
}

}  // namespace
}  // namespace hosttest
