// The agent installed as a service on a simulated Windows machine, from the first install to the
// uninstall, with the real agent binary and the real service-manager stand-in.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include "db/store.h"
#include "installer/kiosk_screen.h"
#include "platform/cmdline.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "sim_rig.h"
#include "updater/guard.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string ConfigValue(const std::string& db, const std::string& key) {
  sqlite3* h = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT value FROM agent_config WHERE key = ?", -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

// An older per-user install in `user`'s profile, paired for `event`, its store last written `ago`.
void LegacyProfile(SimRig& rig, const std::string& user, const std::string& event, std::chrono::hours ago) {
  auto data = rig.C("Users/" + user + "/AppData/Local/Programs/QuilloraTotem/data");
  fs::create_directories(data);
  auto store = db::InitLocalDB(data + "/quillora_agent.db");
  ASSERT_TRUE(store) << store.error().Text();
  (*store)->SetConfig("token", "tok-" + user);
  (*store)->SetConfig("endpoint_id", "ep-" + user);
  (*store)->SetConfig("event_id", event);
  (*store)->Close();
  testsupport::WriteFile(data + "/agent_key.txt", "legacy-key-of-" + user + "\n");
  for (const auto& e : fs::directory_iterator(data)) fs::last_write_time(e.path(), std::chrono::file_clock::now() - ago);
  fs::create_directories(rig.C("Users/" + user + "/Desktop"));
  testsupport::WriteFile(rig.C("Users/" + user + "/Desktop/Quillora Totem.lnk"), "old shortcut");
}

std::string RegText(const char* name) {
  auto v = platform::RegGetValue(platform::Hive::kLocalMachine,
                                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuilloraTotem", name);
  return v ? v->text : "<missing>";
}

// Holds 127.0.0.1:8080 while it lives.
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

bool Healthy() { return Get(8080, "/health").first == 200; }

// The installed program's -uninstall, elevated, with the message boxes answered by `answers`.
void UninstallWith(SimRig& rig, const std::vector<int>& answers) {
  rig.Answers(answers);
  testsupport::SpawnOptions o;
  o.env = rig.Env(true);
  o.stdoutPath = rig.root() + "/uninstall.stdout";
  testsupport::Child uninstall(rig.InstalledExe(), {"-uninstall"}, o);
  ASSERT_EQ(uninstall.Wait(90s), 0) << testsupport::ReadFile(o.stdoutPath);
}

TEST(HostE2E, InstallServiceLifeReinstallAndUninstall) {
  SimRig rig;
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  rig.InstallBrowser();
  LegacyProfile(rig, "alice", "ev-alice", 1h);
  LegacyProfile(rig, "bob", "ev-bob", 48h);
  fs::create_directories(rig.C("Users/Public/Desktop"));
  rig.Answers({6, 6});  // install: yes; a self-service kiosk: yes

  // ---- Install, started without administrator rights: the program starts itself elevated.
  {
    testsupport::SpawnOptions o;
    o.env = rig.Env(false);
    o.stdoutPath = rig.root() + "/install.stdout";
    testsupport::Child install(QUILLORA_AGENT_BIN, {"-install"}, o);
    ASSERT_EQ(install.Wait(30s), 0) << testsupport::ReadFile(o.stdoutPath);
  }
  auto pids = Lines(rig.root() + "/relaunched.pids");
  ASSERT_EQ(pids.size(), 1u);
  int elevated = std::stoi(pids[0]);
  ASSERT_TRUE(testsupport::WaitFor([&] { return !platform::ProcessAlive(elevated); }, 120s, 100ms))
      << testsupport::ReadFile(rig.root() + "/relaunched.out");
  ASSERT_EQ(testsupport::ReadFile(rig.InstalledExe()), testsupport::ReadFile(QUILLORA_AGENT_BIN));

  json svc = rig.Service();
  ASSERT_TRUE(svc.is_object());
  const std::string db = rig.DataRoot() + "/data/quillora_agent.db";
  EXPECT_EQ(svc["command_line"], platform::JoinWindowsCommandLine({rig.InstalledExe(), "-service", "-db", db, "-no-browser"}));
  EXPECT_EQ(svc["display_name"], "Quillora Totem Agent");
  EXPECT_EQ(svc["restart_delays_s"], json({5, 15, 60}));
  EXPECT_EQ(svc["reset_after_s"], 86400);
  EXPECT_EQ(svc["non_crash"], true);
  EXPECT_EQ(svc["auto_start"], true);
  EXPECT_EQ(svc["state"], 4);
  int firstPid = svc["pid"];

  EXPECT_EQ(RegText("DisplayName"), "Quillora Totem");
  EXPECT_EQ(RegText("DisplayVersion"), "1.4.45");
  EXPECT_EQ(RegText("Publisher"), "Marovellian");
  EXPECT_EQ(RegText("InstallLocation"), rig.InstallDir());
  EXPECT_EQ(RegText("DisplayIcon"), rig.InstalledExe());
  EXPECT_EQ(RegText("UninstallString"), "\"" + rig.InstalledExe() + "\" -uninstall");
  auto noModify = platform::RegGetValue(platform::Hive::kLocalMachine,
                                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuilloraTotem", "NoModify");
  ASSERT_TRUE(noModify);
  EXPECT_TRUE(noModify->isNumber);
  EXPECT_EQ(noModify->number, 1u);
  auto run = platform::RegGetValue(platform::Hive::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                   "QuilloraTotemUI");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->text, "rundll32.exe url.dll,FileProtocolHandler http://127.0.0.1:8080");

  const std::string shortcut =
      "[InternetShortcut]\r\nURL=http://127.0.0.1:8080\r\nIconFile=" + rig.InstalledExe() + "\r\nIconIndex=0\r\n";
  EXPECT_EQ(testsupport::ReadFile(rig.C("Users/Public/Desktop/Quillora Totem.url")), shortcut);
  EXPECT_EQ(testsupport::ReadFile(rig.C("ProgramData/Microsoft/Windows/Start Menu/Programs/Quillora Totem/Quillora Totem.url")),
            shortcut);

  // Only the pairing of the install used last came over, and that install is gone; the other one
  // keeps its store where it was. Both profiles' shortcuts are gone.
  EXPECT_EQ(ConfigValue(db, "token"), "tok-alice");
  EXPECT_FALSE(fs::exists(rig.C("Users/alice/AppData/Local/Programs/QuilloraTotem")));
  EXPECT_TRUE(fs::exists(rig.C("Users/bob/AppData/Local/Programs/QuilloraTotem/data/quillora_agent.db")));
  EXPECT_FALSE(fs::exists(rig.C("Users/bob/Desktop/Quillora Totem.lnk")));
  struct stat st {};
  ASSERT_EQ(::stat(rig.DataRoot().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_TRUE(Healthy());
  const std::string log = rig.DataRoot() + "/logs/agent.log";
  EXPECT_NE(testsupport::ReadFile(log).find(">>> Quillora Hardware & Totem Agent v1.4.45 (Offline-First) <<<"), std::string::npos);
  EXPECT_NE(testsupport::ReadFile(log).find("🔄 Sessão de evento ativa (evento ev-alice, endpoint ep-alice)."), std::string::npos);

  auto boxes = rig.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0]["title"], "Instalador oficial — Quillora Totem");
  EXPECT_EQ(boxes[0]["flags"], 68);
  EXPECT_EQ(boxes[1]["title"], "Quillora Totem — tipo de computador");
  EXPECT_EQ(boxes[2]["title"], "Quillora Totem — instalação concluída");
  EXPECT_EQ(boxes[2]["flags"], 64);
  std::string summary = boxes[2]["text"];
  EXPECT_NE(summary.find("• O pareamento do totem foi mantido (não precisa parear de novo)."), std::string::npos) << summary;
  EXPECT_NE(summary.find("• A versão anterior em " + rig.C("Users/bob/AppData/Local/Programs/QuilloraTotem") +
                         " foi mantida onde está, com os seus dados"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("• Modo totem: a tela do totem abre sozinha quando o Windows iniciar."), std::string::npos);
  EXPECT_NE(summary.find("Este totem já estava pareado e continua ligado ao evento."), std::string::npos);

  // The kiosk screen opened in the browser with the kiosk arguments, showing the kiosk page.
  ASSERT_TRUE(testsupport::WaitFor([&] { return !Lines(rig.root() + "/windows.json").empty() &&
                                                testsupport::ReadFile(rig.root() + "/windows.json").find("Quillora Totem") != std::string::npos; },
                                   20s));
  auto argv = Lines(rig.root() + "/browser-argv.log");
  ASSERT_EQ(argv.size(), 1u);
  // Started as the signed-in user on the user's desktop (the service asked for it in the user's
  // session), never with the elevated installer's token.
  EXPECT_EQ(Lines(rig.root() + "/browser-starts.log"),
            std::vector<std::string>{json({{"elevated", false}, {"user_desktop", true}}).dump()});
  // Then a browser profile of its own, in the local application data of the user it runs as.
  EXPECT_EQ(json::parse(argv[0]),
            json({"--app=http://127.0.0.1:8080", "--start-maximized", "--kiosk", "--no-first-run", "--no-default-browser-check",
                  "--disable-features=Translate,msEdgeSidebarV2,EdgeEntraSignIn", "--lang=pt-BR",
                  "--user-data-dir=" + installer::KioskProfileDir()}));

  // ---- A crash: the service manager starts it again after about 5 s.
  ::kill(firstPid, SIGKILL);
  ASSERT_TRUE(rig.WaitService([&](const json& s) { return s.is_object() && s["state"] == 1; }, 10s));
  EXPECT_EQ(rig.Service()["exit_code"], 1067);
  auto killedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.WaitService([&](const json& s) { return s.is_object() && s["state"] == 4 && s["pid"] != firstPid; }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - killedAt, 4s);
  ASSERT_TRUE(testsupport::WaitFor(Healthy, 30s, 100ms));

  // ---- A taken port: the agent ends with the system's "address in use" code and is started again.
  int secondPid = rig.Service()["pid"];
  {
    ::kill(secondPid, SIGKILL);
    ASSERT_TRUE(rig.WaitService([&](const json& s) { return s["state"] == 1; }, 10s));
    PortHolder port;
    ASSERT_TRUE(port.bound());
    ASSERT_TRUE(rig.WaitService(
        [&](const json& s) { return s["state"] == 1 && s["exit_code"] == updater::kPortTakenExit; }, 60s))
        << rig.Service().dump();
    EXPECT_TRUE(rig.Service()["restart_pending"]);
    EXPECT_NE(testsupport::ReadFile(log).find("❌ O agente parou: "), std::string::npos);
  }
  ASSERT_TRUE(rig.WaitService([&](const json& s) { return s["state"] == 4; }, 90s));
  ASSERT_TRUE(testsupport::WaitFor(Healthy, 30s, 100ms));

  // ---- A stop: orderly shutdown, exit code 0, not started again.
  ASSERT_TRUE(platform::ScmStop("QuilloraAgent"));
  ASSERT_TRUE(rig.WaitService([&](const json& s) { return s["state"] == 1; }, 30s));
  EXPECT_EQ(rig.Service()["exit_code"], 0);
  EXPECT_FALSE(rig.Service()["restart_pending"]);
  auto text = testsupport::ReadFile(log);
  auto stopping = text.rfind("🛑 Encerrando o agente graciosamente...");
  ASSERT_NE(stopping, std::string::npos);
  EXPECT_NE(text.find("👋 Agente encerrado.", stopping), std::string::npos) << text.substr(stopping);

  // ---- A termination signal: the same orderly stop.
  ASSERT_TRUE(platform::ScmStart("QuilloraAgent"));
  ASSERT_TRUE(rig.WaitService([&](const json& s) { return s["state"] == 4; }, 30s));
  ASSERT_TRUE(testsupport::WaitFor(Healthy, 30s, 100ms));
  ::kill(rig.Service()["pid"].get<int>(), SIGTERM);
  ASSERT_TRUE(rig.WaitService([&](const json& s) { return s["state"] == 1; }, 30s));
  EXPECT_EQ(rig.Service()["exit_code"], 0);
  EXPECT_EQ(rig.Service()["process_status"], 0);
  EXPECT_FALSE(rig.Service()["restart_pending"]);
  text = testsupport::ReadFile(log);
  stopping = text.rfind("🛑 Encerrando o agente graciosamente...");
  ASSERT_NE(stopping, std::string::npos);
  EXPECT_NE(text.find("👋 Agente encerrado.", stopping), std::string::npos) << text.substr(stopping);

  // ---- Reinstall from the installed program (already elevated, a counter this time).
  ASSERT_TRUE(platform::ScmStart("QuilloraAgent"));
  ASSERT_TRUE(rig.WaitService([&](const json& s) { return s["state"] == 4; }, 30s));
  rig.Answers({6, 7});
  {
    testsupport::SpawnOptions o;
    o.env = rig.Env(true);
    o.stdoutPath = rig.root() + "/reinstall.stdout";
    testsupport::Child reinstall(rig.InstalledExe(), {"-install"}, o);
    ASSERT_EQ(reinstall.Wait(120s), 0) << testsupport::ReadFile(o.stdoutPath);
  }
  EXPECT_EQ(testsupport::ReadFile(rig.InstalledExe()), testsupport::ReadFile(QUILLORA_AGENT_BIN));
  EXPECT_EQ(rig.Service()["state"], 4);
  EXPECT_TRUE(Healthy());
  EXPECT_EQ(ConfigValue(db, "token"), "tok-alice");
  EXPECT_FALSE(platform::RegGetValue(platform::Hive::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                     "QuilloraTotemUI"));
  EXPECT_NE(testsupport::ReadFile(rig.root() + "/opened-urls.log").find("http://127.0.0.1:8080"), std::string::npos);
  // The private copy is gone, or waits for the next restart (it held the running installer).
  auto reboot = testsupport::ReadFile(rig.root() + "/reboot-deletes.txt");
  for (const auto& e : fs::directory_iterator(rig.C("Program Files"))) {
    if (e.path().filename().string().rfind(".quillora-install-", 0) == 0) {
      EXPECT_NE(reboot.find(e.path().string()), std::string::npos) << e.path();
    }
  }

  // ---- The uninstall string, as the list of installed programs runs it.
  rig.Answers({6, 7});  // remove: yes; delete the data: no
  {
    auto cmd = platform::SplitWindowsCommandLine(RegText("UninstallString"));
    ASSERT_EQ(cmd.size(), 2u);
    testsupport::SpawnOptions o;
    o.env = rig.Env(true);
    o.stdoutPath = rig.root() + "/uninstall.stdout";
    testsupport::Child uninstall(cmd[0], {cmd[1]}, o);
    ASSERT_EQ(uninstall.Wait(90s), 0) << testsupport::ReadFile(o.stdoutPath);
  }
  EXPECT_TRUE(rig.Service().is_null());
  EXPECT_FALSE(fs::exists(rig.C("Users/Public/Desktop/Quillora Totem.url")));
  EXPECT_FALSE(fs::exists(rig.C("ProgramData/Microsoft/Windows/Start Menu/Programs/Quillora Totem")));
  EXPECT_EQ(RegText("DisplayName"), "<missing>");
  EXPECT_TRUE(fs::exists(db));
  EXPECT_FALSE(Healthy());
  EXPECT_EQ(rig.Boxes().back()["text"], "O Quillora Totem foi removido deste computador.");
  // The program ran the uninstall: it moved itself aside, so its folder is gone at once and only
  // its private folder may wait for the next start of the machine.
  EXPECT_FALSE(fs::exists(rig.InstalledExe()));
  EXPECT_FALSE(fs::exists(rig.InstallDir()));
  reboot = testsupport::ReadFile(rig.root() + "/reboot-deletes.txt");
  EXPECT_EQ(reboot.find(rig.InstalledExe() + "\n"), std::string::npos) << reboot;
  EXPECT_EQ(reboot.find(rig.InstallDir() + "\n"), std::string::npos) << reboot;

  // ---- Installed again before that restart: the restart leaves the new program alone.
  rig.Answers({6, 7});
  ASSERT_EQ(InstallWith(rig, QUILLORA_AGENT_BIN, "again"), 0);
  rig.StopDaemon();
  rig.StartDaemon();
  EXPECT_EQ(testsupport::ReadFile(rig.InstalledExe()), testsupport::ReadFile(QUILLORA_AGENT_BIN));
  EXPECT_TRUE(testsupport::WaitFor(Healthy, 30s, 100ms)) << rig.Service().dump();
  EXPECT_EQ(ConfigValue(db, "token"), "tok-alice");
  for (const auto& e : fs::directory_iterator(rig.C("Program Files"))) {
    EXPECT_NE(e.path().filename().string().rfind(".quillora-install-", 0), 0u) << e.path();
  }
}

// Another program answering on the kiosk address, the way the agent does, while the new service
// cannot take the port: the install never calls that a working service.
TEST(HostE2E, AnotherServerOnTheAddressIsNoProofOfHealth) {
  SimRig rig;
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  httplib::Server other;
  other.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok","agent_version":"1.4.45"})", "application/json");
  });
  other.set_socket_options([](socket_t fd) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  });
  // The previous test's agent may still be letting go of the port.
  ASSERT_TRUE(testsupport::WaitFor([&] { return other.bind_to_port("127.0.0.1", 8080); }, 30s, 100ms));
  std::thread serving([&] { other.listen_after_bind(); });
  rig.Answers({6, 7});
  testsupport::SpawnOptions o;
  o.env = rig.Env(true);
  o.stdoutPath = rig.root() + "/install.stdout";
  testsupport::Child install(QUILLORA_AGENT_BIN, {"-install"}, o);
  auto code = install.Wait(120s);
  other.stop();
  serving.join();
  auto boxes = rig.Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back()["title"], "Quillora Totem — erro na instalação") << boxes.back().dump();
  // The box sends the technician to the log, where the agent says why it stopped.
  const std::string log = rig.DataRoot() + "/logs/agent.log";
  EXPECT_NE(boxes.back()["text"].get<std::string>().find("o motivo fica no registro " + log), std::string::npos) << boxes.back().dump();
  EXPECT_NE(testsupport::ReadFile(log).find("❌ O agente parou: "), std::string::npos);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(testsupport::ReadFile(rig.root() + "/install.stdout").find("Funcionando"), std::string::npos);
}

// A legacy database that is not one: it is not carried over, the legacy install and its data
// stay, the summary says so, and the new service starts on a fresh database.
TEST(HostE2E, LegacyDataThatFailsItsCheckStaysWhereItIs) {
  SimRig rig;
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  const auto legacy = rig.C("Users/carol/AppData/Local/Programs/QuilloraTotem");
  fs::create_directories(legacy + "/data");
  const std::string garbage(16384, 'x');
  testsupport::WriteFile(legacy + "/data/quillora_agent.db", garbage);
  testsupport::WriteFile(legacy + "/data/agent_key.txt", "legacy-key-of-carol\n");
  rig.Answers({6, 7});
  ASSERT_EQ(InstallWith(rig, QUILLORA_AGENT_BIN, "install"), 0);
  auto boxes = rig.Boxes();
  ASSERT_FALSE(boxes.empty());
  std::string summary = boxes.back()["text"];
  EXPECT_EQ(summary.find("O pareamento do totem foi mantido"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("Este totem já estava pareado"), std::string::npos) << summary;
  EXPECT_NE(summary.find("• Não foi possível aproveitar os dados da versão anterior: "), std::string::npos) << summary;
  EXPECT_NE(summary.find("O pareamento não foi levado para esta instalação"), std::string::npos) << summary;
  EXPECT_EQ(testsupport::ReadFile(legacy + "/data/quillora_agent.db"), garbage);
  EXPECT_TRUE(fs::exists(legacy + "/data/agent_key.txt"));
  EXPECT_TRUE(testsupport::WaitFor(Healthy, 30s, 100ms));
  EXPECT_EQ(rig.Service()["state"], 4);
  EXPECT_NE(testsupport::ReadFile(rig.DataRoot() + "/data/agent_key.txt"), "legacy-key-of-carol\n");
}

// A machine with no simulation root: the stand-ins keep their tables in their default place. An
// uninstall that deletes the totem's data leaves those tables whole, so the machine still has
// its service manager and registry and takes a new install.
TEST(HostE2E, DeletingTheDataWithoutASimulationRootKeepsTheMachinesTables) {
  SimRig rig(SimRig::Layout::kFolders);
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  rig.Answers({6, 7});  // install: yes; a self-service kiosk: no
  ASSERT_EQ(InstallWith(rig, QUILLORA_AGENT_BIN, "install"), 0);
  ASSERT_TRUE(testsupport::WaitFor(Healthy, 30s, 100ms)) << rig.Service().dump();
  ASSERT_TRUE(fs::exists(rig.DataRoot() + "/data/quillora_agent.db"));
  ASSERT_EQ(RegText("DisplayName"), "Quillora Totem");

  UninstallWith(rig, {6, 6});  // remove: yes; delete the data: yes
  if (HasFatalFailure()) return;
  EXPECT_FALSE(fs::exists(rig.DataRoot() + "/data"));
  EXPECT_TRUE(fs::exists(rig.root() + "/scm/services.json"));
  EXPECT_TRUE(fs::exists(rig.root() + "/registry.json"));
  EXPECT_TRUE(rig.Service().is_null());
  EXPECT_EQ(RegText("DisplayName"), "<missing>");
  EXPECT_FALSE(Healthy());

  rig.Answers({6, 7});
  ASSERT_EQ(InstallWith(rig, QUILLORA_AGENT_BIN, "again"), 0);
  EXPECT_TRUE(testsupport::WaitFor(Healthy, 30s, 100ms)) << rig.Service().dump();
  EXPECT_EQ(rig.Service()["state"], 4);
}

// Installs the service, stops it, writes `settings` as the data root's settings file and starts it
// again; it must come up and answer. Returns the settings file's path.
std::string RestartWithSettings(SimRig& rig, const std::string& settings) {
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  rig.Answers({6, 7});  // install: yes; a self-service kiosk: no
  EXPECT_EQ(InstallWith(rig, QUILLORA_AGENT_BIN, "install"), 0);
  EXPECT_TRUE(testsupport::WaitFor(Healthy, 30s, 100ms)) << rig.Service().dump();
  EXPECT_TRUE(platform::ScmStop("QuilloraAgent"));
  EXPECT_TRUE(rig.WaitService([&](const json& s) { return s["state"] == 1; }, 30s));
  const std::string env = rig.DataRoot() + "/.env";
  testsupport::WriteFile(env, settings);
  EXPECT_TRUE(platform::ScmStart("QuilloraAgent"));
  EXPECT_TRUE(rig.WaitService([&](const json& s) { return s["state"] == 4; }, 30s)) << rig.Service().dump();
  EXPECT_TRUE(testsupport::WaitFor(Healthy, 30s, 100ms)) << rig.Service().dump();
  return env;
}

// The settings file a technician edits, in the data root, with a comment after a value, a port out
// of range, an `export` line and a line without "=", saved with CRLF: the service still comes up on
// the default port, says in its own log what it could not use and where, and the uninstall entry
// still removes it.
TEST(HostE2E, ASettingsFileItCannotFullyUseNeverStopsTheService) {
  SimRig rig;
  const std::string env = RestartWithSettings(rig,
                                              "# Totem da entrada\r\n"
                                              "AGENT_PORT=80800 # porta do totem\r\n"
                                              "export AGENT_LISTEN=127.0.0.1   # só esta máquina\r\n"
                                              "porta do totem\r\n");
  if (HasFailure()) return;
  const std::string log = testsupport::ReadFile(rig.DataRoot() + "/logs/agent.log");
  EXPECT_NE(log.find("⚠️ Configuração (" + env +
                     ", linha 2): AGENT_PORT=\"80800\" não é uma porta de 1 a 65535; usando o padrão \"8080\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("⚠️ Configuração (" + env + ", linha 4): linha sem \"=\" entre o nome e o valor; ignorada"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("linha 3"), std::string::npos) << log;

  UninstallWith(rig, {6, 7});  // remove: yes; delete the data: no
  if (HasFatalFailure()) return;
  EXPECT_TRUE(rig.Service().is_null());
  EXPECT_FALSE(Healthy());
}

// A key too short and a listen address the server cannot take, in the data root's settings file:
// the service neither stops nor restarts over them. Each is logged with the file, line and key and
// what the service uses instead (its own stored key, which the file never shows nor replaces; the
// default address), and the stored key still opens the API.
TEST(HostE2E, AShortKeyOrABadListenAddressInTheSettingsFileNeverStopsTheService) {
  SimRig rig;
  const std::string env = RestartWithSettings(rig,
                                              "AGENT_KEY=totem01\r\n"
                                              "AGENT_LISTEN=totem.local:8080\r\n");
  if (HasFailure()) return;
  const std::string key = testsupport::ReadFile(rig.DataRoot() + "/data/agent_key.txt");
  ASSERT_GE(key.size(), 17u);
  const std::string log = testsupport::ReadFile(rig.DataRoot() + "/logs/agent.log");
  for (const std::string& line : {
           "⚠️ Configuração (" + env +
               ", linha 1): AGENT_KEY tem 7 caracteres, e a chave do agente precisa ter ao menos 16; usando a chave "
               "guardada do agente",
           "⚠️ Configuração (" + env +
               ", linha 2): AGENT_LISTEN=\"totem.local:8080\" não é um endereço IP desta máquina (como 127.0.0.1, "
               "0.0.0.0 ou ::1) nem localhost; usando o padrão \"127.0.0.1\"",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("totem01"), std::string::npos) << log;
  httplib::Client api("127.0.0.1", 8080);
  auto status = api.Get("/api/v1/status", {{"X-Agent-Key", key.substr(0, key.size() - 1)}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200) << status->body;
  UninstallWith(rig, {6, 7});
}

}  // namespace
}  // namespace hosttest
