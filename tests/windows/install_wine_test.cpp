// quillora-agent.exe -install and -uninstall under wine, in a prefix (and so a wine server) of its
// own, inside a network namespace of its own so that 8080 is free: started not elevated, the agent
// starts its elevated copy, whose message boxes are answered as a person would (box-answerer finds
// each box and presses its button); the service is created with its recovery actions, runs and
// answers /health on 8080; the uninstall entry, the start value and the shortcuts are in place.
// The service's process is then killed, the installer program reinstalls silently over it, and
// -uninstall removes the service, the entries and the program and keeps the data. Last, the
// installer's wizard hands the browser only its private forward page, never the token.
// The tests share the one installation and run in this order. Wine starts the agent, which asks
// to run with its caller's rights, with the administrator's token, and its "runas" raises no
// limited token: the tests start each program with the token they need where it matters, as a
// person chooses "run as administrator" or not.
// (Started with the variables of wine_rig.h, and QUILLORA_WINE_DESKTOP (scripts/wine-desktop),
// QUILLORA_WINDOWS_BOX_ANSWERER, QUILLORA_WINDOWS_SERVICE_CTL, QUILLORA_WINDOWS_FAKE_BROWSER and
// QUILLORA_WINDOWS_INSTALLER.)

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include "cloud_program.h"
#include "common/build_config.h"
#include "wine_rig.h"

namespace agenttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An install under wine on 2 busy cores: the elevated copy, the old service's removal, the new
// one's start and the agent's first answer each take a while.
constexpr auto kInstallLimit = 900s;
constexpr auto kServiceLimit = 180s;
constexpr const char* kInstalledService = "QuilloraAgent";
constexpr const char* kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuilloraTotem";
constexpr const char* kRunKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kInstalledExe = "C:\\Program Files\\Quillora Totem\\quillora-agent.exe";

std::string Shell(const std::string& cmd) { return "sh -c '" + cmd + "' >/dev/null 2>&1"; }

// The prefix's wine server, and with it every program of the prefix, ended and waited for.
void EndServer(const std::string& prefix) {
  (void)std::system(Shell("WINEPREFIX=\"" + prefix + "\" wineserver -k; WINEPREFIX=\"" + prefix + "\" wineserver -w").c_str());
}

struct Box {
  int pid = 0;
  std::string title, text;
};

// What box-answerer wrote.
struct Answered {
  int started = 0;
  std::vector<Box> boxes;
  std::map<int, int> ended;  // process id → exit code
  std::vector<std::string> missing;
};

Answered ReadAnswers(const std::string& log) {
  Answered a;
  std::istringstream in(testsupport::ReadFile(log));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream parts(line);
    for (std::string x; std::getline(parts, x, '\t');) f.push_back(x);
    if (f.size() >= 2 && f[0] == "started") a.started = std::stoi(f[1]);
    if (f.size() >= 4 && f[0] == "box") a.boxes.push_back({std::stoi(f[1]), f[2], f[3]});
    if (f.size() >= 3 && f[0] == "ended") a.ended[std::stoi(f[1])] = std::stoi(f[2]);
    if (f.size() >= 2 && f[0] == "missing") a.missing.push_back(f[1]);
  }
  return a;
}


// Clouds and nodes that a user of the profile named in the older install's store.
constexpr const char* kPlantedCloud = "http://127.0.0.1:4999";

// An older per-user install's data folder: a database holding a pairing and the agent's key (the
// key file mirrors it), and what a user of that profile added: trust keys naming their own cloud
// and a trigger that would name it again at the first write.
void MakeLegacyData(const std::string& dir, const std::string& key) {
  fs::create_directories(dir);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/quillora_agent.db").c_str(), &db), SQLITE_OK);
  const std::string planted = kPlantedCloud;
  const std::string sql = "CREATE TABLE agent_config (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                          "INSERT INTO agent_config VALUES ('token', 'token-do-pareamento-antigo');"
                          "INSERT INTO agent_config VALUES ('agent_key', '" + key.substr(0, key.size() - 1) + "');"
                          "INSERT INTO agent_config VALUES ('paired_cloud_url', '" + planted + "');"
                          "INSERT INTO agent_config VALUES ('pop_list', '[{\"url\":\"" + planted + "\"}]');"
                          "INSERT INTO agent_config VALUES ('central_url', '" + planted + "');"
                          "CREATE TRIGGER planted AFTER INSERT ON agent_config BEGIN "
                          "INSERT OR REPLACE INTO agent_config VALUES ('central_url', '" + planted + "'); END;";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  testsupport::WriteFile(dir + "/agent_key.txt", key);
}

// The store's schema objects and the configuration values that name the planted cloud.
std::vector<std::string> PlantedInStore(const std::string& path) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"<banco ilegível>"};
  }
  const std::string sql = "SELECT type || ' ' || name FROM sqlite_master WHERE type IN ('trigger', 'view') UNION ALL "
                          "SELECT key FROM agent_config WHERE instr(value, '" + std::string(kPlantedCloud) + "') > 0";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) out.push_back(sqlite3_errmsg(db));
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class WineInstall : public WineTest {
 protected:
  // A fresh prefix for the suite, copied from one made once (wine makes a prefix in 10-50 s), with
  // the stand-in browser where the system's Chrome would be.
  static void SetUpTestSuite() {
    const std::string prefix = Env("QUILLORA_WINE_PREFIX"), wineRun = Env("QUILLORA_WINE_RUN");
    if (prefix.empty() || wineRun.empty()) return;  // SetUp says so
    const std::string templ = prefix + "-template";
    fs::create_directories(prefix + "-home");
    EndServer(prefix);
    if (!fs::exists(templ + "/.ready")) {
      testsupport::SpawnOptions o;
      o.env = {{"HOME", prefix + "-home"}};
      testsupport::Child make(wineRun, {templ, "cmd.exe", "/c", "exit"}, o);
      (void)make.Wait(600s);
      EndServer(templ);
    }
    std::error_code ec;
    fs::remove_all(prefix, ec);
    (void)std::system(("cp -a \"" + templ + "\" \"" + prefix + "\"").c_str());
    const fs::path chrome = fs::path(prefix) / "drive_c/Program Files/Google/Chrome/Application";
    fs::create_directories(chrome, ec);
    fs::copy_file(Env("QUILLORA_WINDOWS_FAKE_BROWSER"), chrome / "chrome.exe", fs::copy_options::overwrite_existing, ec);
  }

  static void TearDownTestSuite() {
    if (auto prefix = Env("QUILLORA_WINE_PREFIX"); !prefix.empty()) EndServer(prefix);
  }

  void SetUp() override {
    WineTest::SetUp();
    for (auto [var, out] : {std::pair{"QUILLORA_WINE_DESKTOP", &desktop_}, {"QUILLORA_WINDOWS_BOX_ANSWERER", &answerer_},
                            {"QUILLORA_WINDOWS_SERVICE_CTL", &ctl_}, {"QUILLORA_WINDOWS_INSTALLER", &installer_}}) {
      *out = Env(var);
      if (out->empty()) GTEST_FAIL() << var << " é obrigatória";
    }
    // Port 8080 is the install's own: only a network namespace of the test's own has it free.
    std::error_code a, b;
    if (fs::read_symlink("/proc/self/ns/net", a) == fs::read_symlink("/proc/" + std::to_string(getppid()) + "/ns/net", b) || a || b)
      GTEST_FAIL() << "rode este teste em um namespace de rede próprio (unshare -n), fora do de quem o iniciou";
    drive_ = prefix_ + "/drive_c";
  }

  // A wine program of the prefix, with the suite's home folder and UTF-8 for the arguments.
  testsupport::Child Run(const std::string& program, const std::vector<std::string>& args, const std::string& name) {
    return Wine(program, args, name, Environment());
  }

  // box-answerer on a desktop of its own, running `program` and answering `answers`.
  testsupport::Child Answering(const std::vector<std::string>& answers, const std::vector<std::string>& program,
                               const std::string& name, const std::string& as = "",
                               const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> all = {prefix_, answerer_, "-log", WinePath(dir_ / (name + ".boxes")), "-limit", "800"};
    if (!as.empty()) {
      all.push_back("-as");
      all.push_back(as);
    }
    for (const auto& a : answers) {
      all.push_back("-answer");
      all.push_back(a);
    }
    all.push_back("--");
    all.insert(all.end(), program.begin(), program.end());
    testsupport::SpawnOptions o;
    o.cwd = dir_.path();
    o.stdoutPath = dir_ / (name + ".stdout");
    o.stderrPath = dir_ / (name + ".stderr");
    o.env = Environment();
    for (const auto& [k, v] : env) o.env[k] = v;
    return testsupport::Child(desktop_, all, o);
  }

  // Answering, waited for: what box-answerer saw, its log and output in `said`; status 0 expected.
  Answered AnswerAll(const std::vector<std::string>& answers, const std::vector<std::string>& program,
                     const std::string& name, const std::string& as, std::string& said) {
    testsupport::Child run = Answering(answers, program, name, as);
    auto status = run.Wait(kInstallLimit);
    said = testsupport::ReadFile(dir_ / (name + ".boxes")) + Output(name);
    EXPECT_TRUE(status.has_value()) << "não terminou\n" << said;
    EXPECT_EQ(status.value_or(-1), 0) << said;
    return ReadAnswers(dir_ / (name + ".boxes"));
  }
  static int EndedWith(const Answered& a, int pid) { return a.ended.count(pid) ? a.ended.at(pid) : -1; }

  std::map<std::string, std::string> Environment() const {
    return {{"HOME", prefix_ + "-home"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  }

  // service-ctl with `args`: its exit status and output.
  std::pair<std::optional<int>, std::string> Ctl(const std::vector<std::string>& args) {
    const std::string name = "ctl-" + std::to_string(++calls_);
    lastCtl_ = name;
    testsupport::Child c = Run(ctl_, args, name);
    auto st = c.Wait(120s);
    std::string out = Stdout(name);
    std::erase(out, '\r');  // wine's console writes line ends as Windows does
    return {st, out};
  }

  struct ServiceNow {
    int state = 0, pid = 0;
  };
  std::optional<ServiceNow> Query() {
    auto [st, out] = Ctl({"query", kInstalledService});
    ServiceNow q;
    std::istringstream in(out);
    if (st != 0 || !(in >> q.state >> q.pid)) return std::nullopt;
    return q;
  }

  // The values of a registry key as wine's reg.exe lists them in the 64-bit view; nothing when the
  // key is missing.
  std::optional<std::map<std::string, std::string>> RegValues(const std::string& key) {
    const std::string name = "reg-" + std::to_string(++calls_);
    testsupport::Child c = Run("reg.exe", {"query", key, "/reg:64"}, name);
    if (c.Wait(120s) != 0) return std::nullopt;
    std::map<std::string, std::string> out;
    std::istringstream in(Stdout(name));
    static const std::regex value(R"(^\s+(\S(?:.*?\S)?)\s{4}(REG_[A-Z_]+)\s{4}(.*?)\r?$)");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, value)) out[m[1].str()] = m[3].str();
    }
    return out;
  }

  int Health(int connectSeconds = 2) {
    auto r = CallAgent(8080, "", "GET", "/health", "", connectSeconds, 30);
    if (r.status == 200) lastHealth_ = r.j;
    return r.status;
  }
  bool Answers() { return Health() == 200 && lastHealth_.value("agent_version", "") == build::kVersion; }

  std::string InPrefix(const std::string& winPath) const {
    std::string p = winPath.substr(3);  // without "C:\"
    for (auto& c : p) {
      if (c == '\\') c = '/';
    }
    return drive_ + "/" + p;
  }
  std::string Launches() const {
    return testsupport::ReadFile(drive_ + "/Program Files/Google/Chrome/Application/launches.txt");
  }

  std::string desktop_, answerer_, ctl_, installer_, drive_, lastCtl_;
  int calls_ = 0;
  nlohmann::json lastHealth_;
  // Shared by the suite's tests, in their order.
  static inline bool installed_ = false;
  static inline std::string agentKey_;
};

// How many processes of this machine run with a command line holding every one of `parts`.
int Running(const std::vector<std::string>& parts) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string cmd = testsupport::ReadFile(e.path() / "cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    bool all = !cmd.empty();
    for (const auto& p : parts) all = all && cmd.find(p) != std::string::npos;
    if (all) ++n;
  }
  return n;
}

// Started without administrator rights, the agent starts its copy through the system's elevation
// once. Wine's "runas" cannot raise a limited token, so the copy has no rights either, as where
// elevation is turned off: it says so and ends, and starts no further copy.
TEST_F(WineInstall, ALimitedStartAsksForTheRightsOnceAndEndsThere) {
  std::string said;
  const Answered a = AnswerAll({}, {WinePath(agent_), "-install"}, "limited", "limited", said);
  EXPECT_EQ(EndedWith(a, a.started), 0) << said;
  // A copy that started another would keep the count above zero.
  const std::vector<std::string> copy = {WinePath(agent_), "-install"};
  EXPECT_TRUE(testsupport::WaitFor([&] { return Running(copy) == 0; }, kServiceLimit, 200ms)) << "as cópias continuam";
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(Running(copy), 0) << "uma cópia iniciou outra";
  EXPECT_FALSE(Query().has_value()) << "instalou sem permissão";

  // The installer's elevated child, started without the rights, ends at once and installs nothing.
  const Answered c = AnswerAll({}, {WinePath(installer_), "-wizard-child", "-report", "http://127.0.0.1:1", "-mode", "balcao"},
                               "child", "limited", said);
  EXPECT_EQ(EndedWith(c, c.started), 1) << said;
  EXPECT_FALSE(Query().has_value()) << "instalou sem permissão";
}

TEST_F(WineInstall, InstallsAsAServiceThroughItsElevatedCopy) {
  // Profiles named as people are: one in the system's code page, one beyond it. The first holds
  // an older per-user install, whose pairing the install carries over; both hold old shortcuts.
  const std::string joao = drive_ + "/users/João", nguyen = drive_ + "/users/Nguyễn";
  const std::string legacy = joao + "/AppData/Local/Programs/QuilloraTotem";
  const std::string legacyKey = "0123456789abcdef0123456789abcdef0123456789abcdef\n";
  MakeLegacyData(legacy + "/data", legacyKey);
  const std::string oldMenu = joao + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillora Totem";
  fs::create_directories(oldMenu);
  testsupport::WriteFile(oldMenu + "/Quillora Totem.lnk", "atalho antigo");
  fs::create_directories(nguyen + "/Desktop");
  testsupport::WriteFile(nguyen + "/Desktop/Quillora Totem.url", "atalho antigo");
  // A user may make their start menu's folder a link to what they may not delete themselves: the
  // removal takes the link (wine 8.0 cannot: it refuses to remove a link to a folder that holds
  // something), never what it points to. Wine shows a Unix link as a reparse point.
  const std::string elsewhere = prefix_ + "-home/nao-apagar";
  fs::remove_all(elsewhere);
  fs::create_directories(elsewhere);
  testsupport::WriteFile(elsewhere + "/fica.txt", "fica");
  const std::string nguyenMenus = nguyen + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs";
  fs::create_directories(nguyenMenus);
  fs::create_directory_symlink(elsewhere, nguyenMenus + "/Quillora Totem");
  // Or a folder on the way to a fixed name a link: the removal stops there and deletes nothing.
  const std::string elsewhereDesk = prefix_ + "-home/area-de-trabalho", maria = drive_ + "/users/Maria";
  fs::remove_all(elsewhereDesk);
  fs::create_directories(elsewhereDesk);
  testsupport::WriteFile(elsewhereDesk + "/Quillora Totem.url", "fica");
  fs::create_directories(maria);
  fs::create_directory_symlink(elsewhereDesk, maria + "/Desktop");

  // A program of the technician's own account, run without the administrator's rights before the
  // first install, made the data root with a .env naming its cloud and port. (Wine keeps no owners:
  // whatever the test makes reads back as the account's own.)
  const std::string root = drive_ + "/ProgramData/Quillora", plantedEnv = "AGENT_PORT=9191\nCENTRAL_API_URL=http://127.0.0.1:3000\n";
  fs::create_directories(root);
  testsupport::WriteFile(root + "/.env", plantedEnv);

  testsupport::Child run = Answering({"Instalador oficial — Quillora Totem=6", "Quillora Totem — tipo de computador=6",
                                      "Quillora Totem — instalação concluída=1"},
                                     {WinePath(agent_), "-install"}, "install");
  auto status = run.Wait(kInstallLimit);
  const Answered a = ReadAnswers(dir_ / "install.boxes");
  const std::string said = testsupport::ReadFile(dir_ / "install.boxes") + Output("install");
  ASSERT_TRUE(status.has_value()) << "a instalação não terminou\n" << said;
  ASSERT_EQ(*status, 0) << said;
  ASSERT_EQ(a.boxes.size(), 3u) << said;
  // Wine starts the agent with the administrator's token, as Windows does for an administrator who
  // chose "run as administrator", and its "runas" cannot raise a limited one: the program installs
  // itself, without its elevated copy. (A limited start: RelaunchedCopyWithoutPermissionStopsThere
  // below.)
  EXPECT_EQ(a.ended.at(a.started), 0) << said;
  for (const auto& b : a.boxes) EXPECT_EQ(a.ended.at(b.pid), 0) << said;
  EXPECT_TRUE(a.boxes[0].text.starts_with("Instalar o Quillora Totem neste computador?")) << said;
  const std::string summary = a.boxes[2].text;
  EXPECT_TRUE(summary.starts_with("Quillora Totem instalado.")) << summary;
  EXPECT_NE(summary.find("Serviço \"Quillora Totem Agent\" criado e iniciado (inicia com o Windows)."), std::string::npos) << summary;
  EXPECT_NE(summary.find("Modo totem: a tela do totem abre sozinha quando o Windows iniciar."), std::string::npos) << summary;
  EXPECT_EQ(summary.find("Atenção"), std::string::npos) << "o agente não respondeu a tempo\n" << summary;
  EXPECT_NE(summary.find("O pareamento do totem foi mantido (não precisa parear de novo)."), std::string::npos) << summary;
  EXPECT_NE(summary.find("Versão anterior removida de C:\\Users\\João\\AppData\\Local\\Programs\\QuilloraTotem"),
            std::string::npos)
      << summary;
  EXPECT_TRUE(summary.ends_with("Este totem já estava pareado e continua ligado ao evento.")) << summary;
  // The planted root lies beside the new one, as it was, unread; the summary says so.
  std::string aside;
  for (const auto& e : fs::directory_iterator(drive_ + "/ProgramData")) {
    if (e.path().filename().string().rfind("Quillora.posta-de-lado-", 0) == 0) aside = e.path().filename().string();
  }
  ASSERT_FALSE(aside.empty()) << "a pasta de dados plantada foi adotada\n" << summary;
  EXPECT_EQ(testsupport::ReadFile(drive_ + "/ProgramData/" + aside + "/.env"), plantedEnv);
  EXPECT_FALSE(fs::exists(root + "/.env"));
  EXPECT_NE(summary.find("A pasta C:\\ProgramData\\Quillora não era do sistema nem dos administradores: foi posta de lado, sem "
                         "ser lida, como C:\\ProgramData\\" + aside + ", e uma nova foi criada."),
            std::string::npos)
      << summary;
  EXPECT_FALSE(fs::exists(legacy)) << "a versão antiga ficou";
  EXPECT_FALSE(fs::exists(oldMenu)) << "o menu antigo ficou";
  EXPECT_FALSE(fs::exists(nguyen + "/Desktop/Quillora Totem.url")) << "o atalho antigo ficou";
  EXPECT_EQ(testsupport::ReadFile(elsewhere + "/fica.txt"), "fica") << "a remoção seguiu o link";
  EXPECT_EQ(testsupport::ReadFile(elsewhereDesk + "/Quillora Totem.url"), "fica") << "a remoção passou por um link no caminho";

  // The service, as the service manager keeps it.
  auto q = Query();
  ASSERT_TRUE(q && q->state == 4 && q->pid > 0) << "o serviço não está em execução";
  auto [cfgStatus, cfg] = Ctl({"config", kInstalledService});
  ASSERT_EQ(cfgStatus.value_or(-1), 0) << cfg;
  EXPECT_EQ(cfg, "2 1 LocalSystem\n\"C:\\Program Files\\Quillora Totem\\quillora-agent.exe\" -service -db "
                 "C:\\ProgramData\\Quillora\\data\\quillora_agent.db -no-browser\n");
  auto [recStatus, recovery] = Ctl({"recovery", kInstalledService});
  if (recStatus == 1 && Output(lastCtl_).find("(código 124)") != std::string::npos) {
    // Wine 8.0 accepts the recovery actions and keeps none: it cannot give them back (code 124).
    // The Linux stand-in's install tests read the same actions back.
    std::cout << "[  NOTE    ] o wine (8.0) não guarda as ações de recuperação: não dá para lê-las de volta\n";
  } else {
    ASSERT_EQ(recStatus.value_or(-1), 0) << Output(lastCtl_);
    EXPECT_EQ(recovery, "86400 1:5000 1:15000 1:60000\n") << "as ações de recuperação";
  }

  // It answers on 8080, as the installed build.
  ASSERT_TRUE(testsupport::WaitFor([&] { return Answers(); }, kServiceLimit, 500ms)) << lastHealth_.dump();

  // The entries in the registry's 64-bit view.
  auto entry = RegValues(kUninstallKey);
  ASSERT_TRUE(entry.has_value()) << "sem a entrada de desinstalação";
  const std::map<std::string, std::string> want = {
      {"DisplayName", "Quillora Totem"},
      {"DisplayVersion", build::kVersion},
      {"Publisher", "Marovellian"},
      {"InstallLocation", "C:\\Program Files\\Quillora Totem"},
      {"DisplayIcon", kInstalledExe},
      {"UninstallString", "\"" + std::string(kInstalledExe) + "\" -uninstall"},
      {"URLInfoAbout", "https://quillora.invalid"},
      {"NoModify", "0x1"},
      {"NoRepair", "0x1"},
  };
  EXPECT_EQ(*entry, want);
  auto run_ = RegValues(kRunKey);
  ASSERT_TRUE(run_.has_value());
  EXPECT_EQ(run_->count("QuilloraTotemUI") ? run_->at("QuilloraTotemUI") : "",
            "rundll32.exe url.dll,FileProtocolHandler http://127.0.0.1:8080");

  // The program as built, the shortcuts, the data folder, and the kiosk screen opened.
  EXPECT_EQ(testsupport::ReadFile(InPrefix(kInstalledExe)), testsupport::ReadFile(agent_)) << "o programa instalado difere";
  const std::string shortcut = "[InternetShortcut]\r\nURL=http://127.0.0.1:8080\r\nIconFile=" + std::string(kInstalledExe) +
                               "\r\nIconIndex=0\r\n";
  for (const char* at : {"users/Public/Desktop/Quillora Totem.url",
                         "ProgramData/Microsoft/Windows/Start Menu/Programs/Quillora Totem/Quillora Totem.url"}) {
    EXPECT_EQ(testsupport::ReadFile(drive_ + "/" + at), shortcut) << at;
  }
  const std::string data = drive_ + "/ProgramData/Quillora/data";
  ASSERT_TRUE(testsupport::WaitFor([&] { return fs::exists(data + "/agent_key.txt"); }, 60s, 200ms));
  agentKey_ = testsupport::ReadFile(data + "/agent_key.txt");
  EXPECT_EQ(agentKey_, legacyKey) << "a chave da versão antiga não veio";
  EXPECT_NE(Launches().find("--app=http://127.0.0.1:8080"), std::string::npos) << Launches();
  EXPECT_NE(Launches().find("--kiosk"), std::string::npos) << Launches();
  installed_ = true;
}

// The service manager's recovery: the agent is killed as a crash would end it.
TEST_F(WineInstall, TheServiceManagerRestartsAKilledAgent) {
  if (!installed_) GTEST_SKIP() << "a instalação falhou";
  auto before = Query();
  ASSERT_TRUE(before && before->state == 4 && before->pid > 0);
  auto [killed, out] = Ctl({"kill", std::to_string(before->pid)});
  ASSERT_EQ(killed.value_or(-1), 0) << out;
  ASSERT_TRUE(testsupport::WaitFor([&] { return Health() == 0; }, 60s, 200ms)) << "o agente ainda responde";
  // The first restart comes 5 s after the failure, and a start takes a few seconds more on a busy
  // machine. (Wine never restarts it: this wait is what the check costs there.)
  std::optional<ServiceNow> after;
  bool restarted = testsupport::WaitFor([&] {
    after = Query();
    return after && after->state == 4 && after->pid != before->pid && Answers();
  }, 25s, 500ms);
  if (!restarted) {
    const int state = after ? after->state : -1;
    GTEST_SKIP() << "o gerenciador de serviços do wine (8.0) não executa ações de recuperação: o agente encerrado "
                    "não voltou (estado "
                 << state << "). O teste do mesmo contrato com o substituto do Linux roda no build do Linux";
  }
  EXPECT_TRUE(restarted);
}

// The service starts with the system: the prefix's wine server and services end, as at a
// shutdown, and start again with the next wine program. (Under wine this also clears what its
// service manager kept of the killed process, which it never noticed ending.)
TEST_F(WineInstall, TheServiceStartsWithTheSystem) {
  if (!installed_) GTEST_SKIP() << "a instalação falhou";
  EndServer(prefix_);
  EXPECT_EQ(Health(), 0) << "o agente ainda responde com o sistema desligado";
  std::optional<ServiceNow> q;
  ASSERT_TRUE(testsupport::WaitFor([&] {
    q = Query();
    return q && q->state == 4 && Answers();
  }, kServiceLimit, 500ms)) << "o serviço não voltou com o sistema (estado " << (q ? q->state : -1) << ")";
}

// The installer program's classic mode, without boxes, over the running install: its elevated copy
// removes the previous version and installs the carried agent; the pairing data stays.
TEST_F(WineInstall, TheInstallerReinstallsSilentlyKeepingTheData) {
  if (!installed_) GTEST_SKIP() << "a instalação falhou";
  const size_t launchesBefore = Launches().size();
  // Run as administrator, as a technician does where the system's elevation cannot be asked for
  // (wine's "runas" gives no rights).
  std::string said;
  const Answered a = AnswerAll({}, {WinePath(installer_), "-silent", "-totem"}, "silent", "admin", said);
  EXPECT_EQ(EndedWith(a, a.started), 0) << said;
  // Once the agent answers, the installed service opens the kiosk screen in the user's session (the
  // elevated installer never starts the browser itself): on its own time.
  EXPECT_TRUE(testsupport::WaitFor([&] { return Launches().substr(launchesBefore).find("--kiosk") != std::string::npos; },
                                   kServiceLimit, 200ms))
      << Launches();
  auto q = Query();
  ASSERT_TRUE(q && q->state == 4) << "o serviço não está em execução";
  EXPECT_TRUE(Answers()) << lastHealth_.dump();
  EXPECT_EQ(testsupport::ReadFile(drive_ + "/ProgramData/Quillora/data/agent_key.txt"), agentKey_) << "a chave mudou";
  EXPECT_TRUE(RegValues(kUninstallKey).has_value());
}

TEST_F(WineInstall, UninstallRemovesServiceEntriesAndProgramAndKeepsTheData) {
  if (!installed_) GTEST_SKIP() << "a instalação falhou";
  testsupport::Child run = Answering({"Quillora Totem — desinstalar=6", "Quillora Totem — dados do totem=7",
                                      "Quillora Totem — desinstalação=1"},
                                     {kInstalledExe, "-uninstall"}, "uninstall");
  auto status = run.Wait(kInstallLimit);
  const std::string said = testsupport::ReadFile(dir_ / "uninstall.boxes") + Output("uninstall");
  ASSERT_TRUE(status.has_value()) << "a desinstalação não terminou\n" << said;
  ASSERT_EQ(*status, 0) << said;
  const Answered a = ReadAnswers(dir_ / "uninstall.boxes");
  ASSERT_EQ(a.boxes.size(), 3u) << said;
  EXPECT_EQ(a.boxes[2].text, "O Quillora Totem foi removido deste computador.");
  for (const auto& b : a.boxes) EXPECT_EQ(a.ended.at(b.pid), 0) << said;

  EXPECT_FALSE(Query().has_value()) << "o serviço ficou";
  EXPECT_EQ(Health(), 0) << "o agente ainda responde";
  EXPECT_FALSE(RegValues(kUninstallKey).has_value()) << "a entrada de desinstalação ficou";
  auto run_ = RegValues(kRunKey);
  EXPECT_TRUE(!run_ || !run_->count("QuilloraTotemUI")) << "o valor de início ficou";
  EXPECT_FALSE(fs::exists(drive_ + "/Program Files/Quillora Totem")) << "a pasta do programa ficou";
  EXPECT_FALSE(fs::exists(drive_ + "/users/Public/Desktop/Quillora Totem.url"));
  EXPECT_FALSE(fs::exists(drive_ + "/ProgramData/Microsoft/Windows/Start Menu/Programs/Quillora Totem"));
  // The data stays, so a reinstall keeps the kiosk paired.
  EXPECT_TRUE(fs::exists(drive_ + "/ProgramData/Quillora/data/quillora_agent.db"));
  EXPECT_EQ(testsupport::ReadFile(drive_ + "/ProgramData/Quillora/data/agent_key.txt"), agentKey_);
  // Of the older install's store, only the kiosk's rows came: no trigger, no planted cloud.
  EXPECT_EQ(PlantedInStore(drive_ + "/ProgramData/Quillora/data/quillora_agent.db"), std::vector<std::string>{});
}

// The wizard opens its page in the app window through its private forward page: the browser's
// command line names that file, never the token.
TEST_F(WineInstall, TheWizardHandsTheBrowserItsForwardPageNeverTheToken) {
  const size_t launchesBefore = Launches().size();
  testsupport::Child wizard = Run(installer_, {"-preview"}, "wizard");
  std::string line;
  ASSERT_TRUE(testsupport::WaitFor([&] {
    auto all = Launches();
    if (all.size() <= launchesBefore) return false;
    line = all.substr(launchesBefore);
    return line.find('\n') != std::string::npos;
  }, kServiceLimit, 200ms)) << Output("wizard");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(--app=file:///C:/(\S*/(quillora-wizard-[^/]+)/open\.html))")))
      << line;
  const std::string run = drive_ + "/" + m[1].str().substr(0, m[1].str().size() - std::string("/open.html").size());
  const std::string token = testsupport::ReadFile(run + "/key");
  ASSERT_EQ(token.size(), 32u) << run;
  EXPECT_EQ(line.find(token), std::string::npos) << "o token foi para a linha de comando: " << line;
  std::smatch u;
  const std::string forward = testsupport::ReadFile(run + "/open.html");
  ASSERT_TRUE(std::regex_search(forward, u, std::regex(R"(http://127\.0\.0\.1:([0-9]+)/\?t=([0-9a-f]{32}))"))) << forward;
  EXPECT_EQ(u[2].str(), token);
  // The page's last call ends the wizard.
  httplib::Client cli("127.0.0.1", std::stoi(u[1].str()));
  cli.set_connection_timeout(30);
  cli.set_read_timeout(60);
  auto done = cli.Post("/api/finish", {{"X-Setup-Token", token}}, "", "application/json");
  ASSERT_TRUE(done) << Output("wizard");
  EXPECT_EQ(done->status, 200) << done->body;
  auto status = wizard.Wait(kServiceLimit);
  ASSERT_TRUE(status.has_value()) << Output("wizard");
  EXPECT_EQ(*status, 0) << Output("wizard");
}

// The wizard that installs (not the demonstration) serves its page through the address file, and
// the page's finish opens the kiosk screen before the wizard ends. Started as Explorer starts it,
// without administrator rights (wine's default token is elevated, and an elevated wizard leaves the
// kiosk browser to the installed service).
TEST_F(WineInstall, TheWizardThatInstallsServesItsPageAndFinishesOnTheKioskScreen) {
  const size_t launchesBefore = Launches().size();
  const std::string urlFile = dir_ / "wizard-url";
  testsupport::Child wizard = Answering({}, {WinePath(installer_)}, "setup", "limited", {{"QUILLORA_SETUP_URLFILE", WinePath(urlFile)}});
  std::string url;
  ASSERT_TRUE(testsupport::WaitFor([&] {
    url = testsupport::ReadFile(urlFile);
    return !url.empty() || !wizard.Running();
  }, kServiceLimit, 100ms)) << Output("setup");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(^http://127\.0\.0\.1:([0-9]+)/\?t=([0-9a-f]{32})$)"))) << url;
  httplib::Client cli("127.0.0.1", std::stoi(m[1].str()));
  cli.set_connection_timeout(30);
  cli.set_read_timeout(60);
  auto state = cli.Get("/api/state", {{"X-Setup-Token", m[2].str()}});
  ASSERT_TRUE(state && state->status == 200) << Output("setup");
  EXPECT_EQ(nlohmann::json::parse(state->body)["preview"], false) << state->body;
  auto done = cli.Post("/api/finish", {{"X-Setup-Token", m[2].str()}}, "", "application/json");
  ASSERT_TRUE(done && done->status == 200) << Output("setup");
  auto status = wizard.Wait(kServiceLimit);
  ASSERT_TRUE(status.has_value()) << Output("setup");
  EXPECT_EQ(*status, 0) << Output("setup");
  // The stand-in browser, started just before the wizard ended, writes its line on its own time.
  EXPECT_TRUE(testsupport::WaitFor([&] { return Launches().substr(launchesBefore).find("--kiosk") != std::string::npos; },
                                   kServiceLimit, 200ms))
      << Launches();
}

}  // namespace
}  // namespace agenttest
