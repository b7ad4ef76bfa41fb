// The installer program's modes, run as the real binary on a simulated machine.

#include <signal.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "process.h"

namespace installerapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs the real installer as a child process on a simulated machine: no elevation, its own TMPDIR,
// a file for the wizard's address, discovery off and stderr to a file.
class Modes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    fs::create_directories(tmp_);
  }
  testsupport::Child Start(const std::string& bin, const std::vector<std::string>& args) {
    testsupport::SpawnOptions o;
    o.env = {{"QUILLORA_SIM_ROOT", root_}, {"QUILLORA_SIM_ELEVATED", "0"}, {"TMPDIR", tmp_},
             {"QUILLORA_SETUP_URLFILE", root_ + "/url"}, {"QUILLORA_DISCOVERY", "off"}};
    o.stderrPath = dir_ / "stderr";
    return testsupport::Child(bin, args, o);
  }
  std::vector<json> Records(const std::string& name) {
    std::vector<json> out;
    std::istringstream in(testsupport::ReadFile(root_ + "/" + name));
    // One JSON value per line; an empty file gives no records.
    for (std::string l; std::getline(in, l);) out.push_back(json::parse(l));
    return out;
  }
  // The wizard answers its state at the address it wrote; then it is asked to end.
  json WizardState(testsupport::Child& c) {
    EXPECT_TRUE(testsupport::WaitFor([&] { return !testsupport::ReadFile(root_ + "/url").empty(); }, 30s));
    auto url = testsupport::ReadFile(root_ + "/url");
    // stoi reads the digits after the last colon and stops at the first non-digit; the token is
    // all text after "?t=".
    auto port = std::stoi(url.substr(url.rfind(':') + 1));
    auto token = url.substr(url.find("?t=") + 3);
    httplib::Client cli("127.0.0.1", port);
    auto res = cli.Get("/api/state", {{"X-Setup-Token", token}});
    // The state is read first; after SIGTERM the wizard must exit 0 and leave TMPDIR empty, as an
    // interrupt ends it the normal way.
    c.Signal(SIGTERM);
    EXPECT_EQ(c.Wait(30s), 0);
    EXPECT_TRUE(fs::is_empty(tmp_)) << "run folder left behind";
    // A failed request gives a null JSON value, so the caller's field checks fail.
    if (!res || res->status != 200) return nullptr;
    return json::parse(res->body);
  }

  testsupport::TempDir dir_;
  std::string root_ = dir_ / "sim";
  std::string tmp_ = dir_ / "tmp";
};

TEST_F(Modes, BadFlagsEndWithStatusTwo) {
  // An unknown flag, a bad switch value, a text flag without value and an unknown flag after a
  // valid one; none shows a box.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-x"}, {"-silent=maybe"}, {"-report"}, {"-totem", "-wizard"}}) {
    auto c = Start(INSTALLER_BIN, args);
    EXPECT_EQ(c.Wait(30s), 2) << args[0];
  }
  EXPECT_TRUE(Records("msgbox.log").empty());
}

TEST_F(Modes, WithoutTheAgentOnlyTheDemonstrationOpens) {
  auto c = Start(INSTALLER_NOAGENT_BIN, {});
  EXPECT_EQ(c.Wait(30s), 1);
  auto boxes = Records("msgbox.log");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["title"], "Erro no Instalador");
  EXPECT_EQ(boxes[0]["text"], "O pacote do agente não foi embutido corretamente.");
  EXPECT_EQ(boxes[0]["flags"], 0x30);

  // -preview wins over -wizard-child and runs without the agent; the box count stays one.
  auto demo = Start(INSTALLER_NOAGENT_BIN, {"-preview", "-wizard-child"});
  auto state = WizardState(demo);
  EXPECT_EQ(state["preview"], true);
  EXPECT_EQ(state["version"], "1.4.45");
  EXPECT_EQ(Records("msgbox.log").size(), 1u);
}

TEST_F(Modes, TotemAloneOpensTheWizard) {
  // -totem alone is not a classic install, so the wizard opens and nothing relaunches.
  auto c = Start(INSTALLER_BIN, {"-totem"});
  auto state = WizardState(c);
  EXPECT_EQ(state["preview"], false);
  EXPECT_EQ(state["elevated"], false);
  EXPECT_EQ(state["service"], "indisponível");
  EXPECT_TRUE(Records("relaunched.args").empty());
}

TEST_F(Modes, ClassicUnelevatedStartsItselfElevatedWithTheSameArguments) {
  auto c = Start(INSTALLER_BIN, {"-classic", "-totem"});
  EXPECT_EQ(c.Wait(30s), 0);
  // The elevated copy receives the same arguments with -relaunched appended.
  EXPECT_EQ(Records("relaunched.args"), (std::vector<json>{json{"-classic", "-totem", "-relaunched"}}));
  // The elevated copy asks first; the scripted No ends it quietly.
  ASSERT_TRUE(testsupport::WaitFor([&] { return !Records("msgbox.log").empty(); }, 60s));
  EXPECT_EQ(Records("msgbox.log")[0]["title"], "Instalador oficial — Quillora Totem");
  // kill with signal 0 fails once that process is gone.
  int pid = std::stoi(testsupport::ReadFile(root_ + "/relaunched.pids"));
  EXPECT_TRUE(testsupport::WaitFor([&] { return ::kill(pid, 0) != 0; }, 60s));
}

TEST_F(Modes, ClassicWithThePermissionRefused) {
  // The simulated consent refuses, so the relaunch fails and the box shows.
  testsupport::WriteFile(root_ + "/uac-consent", "no");
  auto c = Start(INSTALLER_BIN, {"-silent"});
  EXPECT_EQ(c.Wait(30s), 1);
  auto boxes = Records("msgbox.log");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["title"], "Permissão necessária");
  EXPECT_EQ(boxes[0]["text"], "Abra o instalador com 'Executar como administrador'.");
  EXPECT_EQ(boxes[0]["flags"], 0x30);
}

// Where the system starts the elevated copy without the rights after all (elevation turned off),
// that copy does not start another: the installer asks for the rights and the agent says so, and
// both end.
TEST_F(Modes, ARelaunchedCopyStillWithoutTheRightsEndsThere) {
  // Already relaunched, it shows the box and ends with 1 instead of relaunching.
  auto installer = Start(INSTALLER_BIN, {"-silent", "-relaunched"});
  EXPECT_EQ(installer.Wait(30s), 1);
  auto boxes = Records("msgbox.log");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["title"], "Permissão necessária");

  testsupport::SpawnOptions o;
  o.env = {{"QUILLORA_SIM_ROOT", root_}, {"QUILLORA_SIM_ELEVATED", "0"}, {"TMPDIR", tmp_}};
  o.stdoutPath = dir_ / "agent.stdout";
  // The agent, also relaunched and unelevated, ends with 1 in both modes and says why on stdout.
  for (const char* mode : {"-install", "-uninstall"}) {
    SCOPED_TRACE(mode);
    testsupport::Child agent(AGENT_BIN, {mode, "-relaunched"}, o);
    EXPECT_EQ(agent.Wait(30s), 1);
    EXPECT_NE(testsupport::ReadFile(dir_ / "agent.stdout").find("Erro: é preciso permissão de administrador"), std::string::npos)
        << testsupport::ReadFile(dir_ / "agent.stdout");
  }
  // No relaunch record: neither program started another copy.
  EXPECT_TRUE(Records("relaunched.args").empty()) << "uma cópia iniciou outra";
}

TEST_F(Modes, AnUnelevatedChildEndsAtOnce) {
  // Unelevated, the child ends before any install: no box and nothing extracted.
  auto c = Start(INSTALLER_BIN, {"-wizard-child", "-report", "http://127.0.0.1:1", "-mode", "balcao"});
  EXPECT_EQ(c.Wait(30s), 1);
  EXPECT_TRUE(Records("msgbox.log").empty());
  EXPECT_TRUE(fs::is_empty(tmp_));
}

}  // namespace
}  // namespace installerapp
