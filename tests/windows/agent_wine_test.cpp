// quillora-agent.exe under wine, driven from Linux: a participant that the fake cloud supplies is
// checked in through the agent's API and its badge reaches the fake TCP printer; a console Ctrl+C
// ends the agent with exit 0 and a checkpointed, whole database; the modes that need a facility the
// Windows build lacks refuse, naming it, and so does the service mode started by hand; the USB
// modes find no printer (wine has no USB devices) and end.
// (The variables it is started with: wine_rig.h.)

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"
#include "cloud_program.h"
#include "fake_printer.h"
#include "wine_rig.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::TempDir;

constexpr const char* kKey = "chave-do-agente-windows-0123456789";
constexpr const char* kCode = "731904";

class WineAgent : public WineTest {
 protected:
  // The agent under wine with `args`; its output in the temporary folder.
  testsupport::Child Start(const std::vector<std::string>& args, const std::string& name) {
    return Wine(agent_, args, name,
                {{"ProgramData", WinePath(dir_ / "ProgramData")}, {"QUILLORA_DISCOVERY", "off"}, {"AGENT_KEY", kKey}});
  }
};

Reply Call(int port, const std::string& method, const std::string& path, const json& body = nullptr) {
  return CallAgent(port, kKey, method, path, method == "GET" ? "" : body.dump(), 2, 60);
}

TEST_F(WineAgent, ChecksInAParticipantOfTheCloudPrintsItsBadgeAndEndsCleanlyOnCtrlC) {
  CloudProgram cloud(dir_, {"-pairing-code", kCode, "-event-id", "ev-win", "-participants", "3"});
  ASSERT_FALSE(cloud.URL().empty());
  fakes::FakePrinter::Options po;
  po.lifetime = 600s;
  fakes::FakePrinter printer(po);
  const std::string db = dir_ / "data/quillora_agent.db";
  const int port = testsupport::FreePort();
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());

  testsupport::Child agent = Start({"-port", std::to_string(port), "-db", WinePath(db), "-no-browser", "-central",
                                    nowhere, "-printer", printer.Target()},
                                   "agent");
  ASSERT_TRUE(testsupport::WaitFor([&] { return Call(port, "GET", "/health").status == 200; }, kStartLimit, 200ms))
      << Output("agent");

  Reply paired = Call(port, "POST", "/api/v1/pair", {{"pairing_code", kCode}, {"cloud_url", cloud.URL()}});
  ASSERT_EQ(paired.status, 200) << paired.body << Output("agent");
  EXPECT_EQ(paired.j["stats"]["total_participants"], 3) << paired.body;

  Reply checkin = Call(port, "POST", "/api/v1/checkin", {{"code", "QR-000002"}});
  ASSERT_EQ(checkin.status, 200) << checkin.body << Output("agent");
  ASSERT_TRUE(printer.WaitForJobs(1, 60s)) << Output("agent");
  const std::string badge = printer.Jobs()[0].bytes;
  EXPECT_NE(badge.find("^XA"), std::string::npos) << badge;
  EXPECT_NE(badge.find("Participante 2 Silva"), std::string::npos) << badge;

  // A console Ctrl+C: wine hands the process's SIGINT to its console control handlers.
  agent.Signal(SIGINT);
  auto status = agent.Wait(kStopLimit);
  ASSERT_TRUE(status.has_value()) << "o agente não parou a tempo\n" << Output("agent");
  EXPECT_EQ(*status, 0) << Output("agent");
  const std::string log = Output("agent");
  EXPECT_NE(log.find("🛑 Encerrando o agente graciosamente..."), std::string::npos) << log;
  EXPECT_NE(log.find("👋 Agente encerrado."), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos) << "a chave apareceu no log";

  // Checkpointed at close (no log frames left) and whole, as Linux's SQLite reads it.
  const std::string wal = db + "-wal";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
  EXPECT_EQ(QueryText(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(QueryText(db, "SELECT checked_in FROM offline_participants WHERE qr_code='QR-000002'"), "1");
  EXPECT_EQ(QueryText(db, "SELECT status FROM print_jobs LIMIT 1"), "DONE");
}

// Paths with letters outside ASCII reach the system whole. The program in a folder named "João"
// reads the .env beside it (its key and port), and a database path relative to a working folder
// of that name makes its folder there, under the names given.
TEST_F(WineAgent, ReadsItsEnvAndMakesItsDatabaseInFoldersWithAccents) {
  namespace fs = std::filesystem;
  const fs::path home = fs::path(dir_.path()) / "João";
  fs::create_directories(home / "Downloads");
  const fs::path exe = home / "Downloads" / "quillora-agent.exe";
  fs::copy_file(agent_, exe);
  const int port = testsupport::FreePort();
  const std::string key = "chave-do-env-ao-lado-do-programa-42";
  testsupport::WriteFile(home / "Downloads" / ".env", "AGENT_KEY=" + key + "\r\nAGENT_PORT=" + std::to_string(port) + "\r\n");
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());

  testsupport::Child agent = Wine(exe, {"-db", "Ação\\quillora_agent.db", "-no-browser", "-central", nowhere}, "accents",
                                  {{"ProgramData", WinePath(dir_ / "ProgramData")}, {"QUILLORA_DISCOVERY", "off"}},
                                  home.string());
  // The key and the port of that .env answer; an agent that ended (a database it could not open)
  // fails at once.
  ASSERT_TRUE(testsupport::WaitFor([&] {
    return !agent.Running() || CallAgent(port, key, "GET", "/api/v1/status", "", 2, 60).status == 200;
  }, kStartLimit, 200ms));
  ASSERT_TRUE(agent.Running()) << Output("accents");
  ASSERT_EQ(CallAgent(port, key, "GET", "/api/v1/status", "", 2, 60).status, 200) << Output("accents");
  agent.Signal(SIGINT);
  auto status = agent.Wait(kStopLimit);
  ASSERT_TRUE(status.has_value()) << Output("accents");
  EXPECT_EQ(*status, 0) << Output("accents");
  EXPECT_EQ(QueryText((home / "Ação" / "quillora_agent.db").string(), "PRAGMA integrity_check"), "ok") << Output("accents");
  // Nothing was made under a name read in another code page ("JoÃ£o").
  for (const fs::path& folder : {fs::path(dir_.path()), home}) {
    for (const auto& e : fs::directory_iterator(folder)) {
      EXPECT_EQ(e.path().filename().string().find("Ã"), std::string::npos) << e.path();
    }
  }
}

// Every mode a person may start by hand answers on Windows: none refuses for want of a facility.
// Wine has no USB printer device, so the USB modes ask the system's device list, find none, say so
// and end with 0.
TEST_F(WineAgent, ModesStartedByHandAnswerAndEnd) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      // Started by hand, not by the service manager: it says so and ends.
      {{"-service", "-db", WinePath(dir_ / "svc.db")},
       1,
       "❌ Serviço encerrou com erro: o modo -service é só para o Windows iniciar o serviço. Para instalar, use o "
       "QuilloraTotem-Installer.exe (ou \"quillora-agent.exe\" -install)"},
      {{"-usb-diag"}, 0, "Nenhuma impressora USB detectada pelo Windows."},
      {{"-usb-raw", "~HS"}, 0, "nenhuma impressora USB detectada"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "mode-" + std::to_string(++n);
    testsupport::Child run = Start(c.args, name);
    auto status = run.Wait(kStartLimit);
    ASSERT_TRUE(status.has_value()) << c.args[0] << "\n" << Output(name);
    EXPECT_EQ(*status, c.status) << c.args[0] << "\n" << Output(name);
    EXPECT_NE(Output(name).find(c.message), std::string::npos) << c.args[0] << "\n" << Output(name);
    EXPECT_EQ(Output(name).find("recurso não disponível"), std::string::npos) << Output(name);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "svc.db")) << "o modo recusado chegou a abrir o banco";
}

}  // namespace
}  // namespace agenttest
