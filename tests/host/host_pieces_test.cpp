// The installer's and the kiosk screen's pieces against the Linux stand-ins, in this process.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "db/store.h"
#include "installer/entries.h"
#include "installer/install.h"
#include "installer/kiosk_screen.h"
#include "installer/legacy.h"
#include "installer/service_ops.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/win_code.h"
#include "sim_rig.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

struct Win {
  std::string title;
  std::string cls = "Chrome_WidgetWin_1";
  bool ignoresClose = false;
  int closeDelayMs = 0;
};

testsupport::Child OpenWindow(const SimRig& rig, const Win& w, const std::string& program = FAKE_BROWSER_BIN) {
  testsupport::SpawnOptions o;
  o.env = rig.Env(true);
  o.env["FAKE_BROWSER_TITLE"] = w.title;
  o.env["FAKE_BROWSER_CLASS"] = w.cls;
  if (w.ignoresClose) o.env["FAKE_BROWSER_IGNORE_CLOSE"] = "1";
  if (w.closeDelayMs > 0) o.env["FAKE_BROWSER_CLOSE_DELAY_MS"] = std::to_string(w.closeDelayMs);
  return testsupport::Child(program, {}, o);
}

// A program run from `path` (a copy of the fake browser), returned once its window shows.
testsupport::Child RunFrom(const SimRig& rig, const std::string& path) {
  fs::copy_file(FAKE_BROWSER_BIN, path);
  auto child = OpenWindow(rig, {"x"}, path);
  EXPECT_TRUE(testsupport::WaitFor([&] { return !platform::TopLevelWindows().empty(); }, 20s)) << path;
  return child;
}

TEST(KioskScreenTest, CloseTable) {
  struct Case {
    const char* name;
    std::vector<Win> windows;
    std::vector<bool> survives;
  } cases[] = {
      {"seven kiosk windows: five closed, the rest ended by title",
       {{"Quillora Totem — a"}, {"Quillora Totem — b"}, {"Quillora Totem — c"}, {"Quillora Totem — d"},
        {"Quillora Totem — e"}, {"Quillora Totem — f"}, {"Quillora Totem — g"}},
       {false, false, false, false, false, false, false}},
      {"windows that ignore the close request",
       {{"Quillora Totem — x", "Chrome_WidgetWin_1", true}, {"Totem Quillora", "Chrome_WidgetWin_1", true}},
       {false, true}},
      {"keywords in any case, classes filtered, the wizard spared",
       {{"painel QUILLORA"}, {"painel quillora", "Notepad"}, {"Instalação do Quillora Totem"}, {"127.0.0.1:8080/x"},
        {"Outra página"}},
       {false, true, true, false, true}},
      // Asked first, it is still listed at every later round: the other one is asked all the same.
      {"a window slow to close takes one round only",
       {{"painel quillora", "Chrome_WidgetWin_1", false, 3000}, {"127.0.0.1:8080/y"}},
       {false, false}},
  };
  for (const auto& c : cases) {
    SimRig rig;
    rig.UseInThisProcess(true);
    std::vector<testsupport::Child> kids;
    // One at a time, so the windows are listed in the order of the case.
    for (const auto& w : c.windows) {
      kids.push_back(OpenWindow(rig, w));
      ASSERT_TRUE(testsupport::WaitFor([&] { return platform::TopLevelWindows().size() == kids.size(); }, 20s))
          << c.name << ": " << w.title;
    }
    installer::CloseTotemWindows({10ms, 10ms});
    for (size_t i = 0; i < kids.size(); ++i) {
      if (c.survives[i]) {
        EXPECT_TRUE(kids[i].Running()) << c.name << ": " << c.windows[i].title;
      } else {
        EXPECT_TRUE(kids[i].Wait(10s).has_value()) << c.name << ": " << c.windows[i].title;
      }
    }
  }
}

TEST(KioskScreenTest, BrowserChoiceAndFallback) {
  SimRig rig;
  rig.UseInThisProcess(true);
  auto& sys = platform::Default();
  EXPECT_EQ(installer::AppBrowser(sys), "");
  // With no browser the kiosk page goes to the default browser.
  installer::LaunchTotemScreen(sys);
  EXPECT_EQ(Lines(rig.root() + "/opened-urls.log"), std::vector<std::string>{"http://127.0.0.1:8080"});
  // A folder with a browser's name does not count; Edge wins over Chrome, the 32-bit folder first.
  fs::create_directories(rig.C("Program Files (x86)/Microsoft/Edge/Application/msedge.exe"));
  rig.InstallBrowser();
  EXPECT_EQ(installer::AppBrowser(sys), rig.C("Program Files/Google/Chrome/Application/chrome.exe"));
  fs::create_directories(rig.C("Program Files/Microsoft/Edge/Application"));
  testsupport::WriteFile(rig.C("Program Files/Microsoft/Edge/Application/msedge.exe"), "");
  EXPECT_EQ(installer::AppBrowser(sys), rig.C("Program Files/Microsoft/Edge/Application/msedge.exe"));
  // A browser that cannot start (an empty file) did not open the page: the default browser does.
  installer::LaunchTotemScreen(sys);
  EXPECT_EQ(Lines(rig.root() + "/opened-urls.log"), (std::vector<std::string>{"http://127.0.0.1:8080", "http://127.0.0.1:8080"}));
}

// The kiosk browser is never started with an elevated token. Here, without the rights, it starts as
// the user; an elevated process (an installer) asks the installed service instead, and when no
// service takes the request the kiosk page goes to the default browser through the shell.
TEST(KioskScreenTest, AnElevatedProcessNeverStartsTheBrowser) {
  struct Case {
    bool elevated;
    size_t browsers;
    std::vector<std::string> handedToShell;
  } cases[] = {
      {false, 1, {}},
      {true, 0, {"http://127.0.0.1:8080"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elevated ? "elevated" : "not elevated");
    SimRig rig;
    rig.UseInThisProcess(c.elevated);
    rig.InstallBrowser();
    installer::RestartTotemScreenForUser(platform::Default());
    if (c.browsers > 0) {
      ASSERT_TRUE(testsupport::WaitFor([&] { return Lines(rig.root() + "/browser-starts.log").size() == c.browsers; }, 20s));
    }
    EXPECT_EQ(Lines(rig.root() + "/browser-argv.log").size(), c.browsers);
    for (const auto& who : Lines(rig.root() + "/browser-starts.log")) EXPECT_EQ(json::parse(who)["elevated"], false) << who;
    EXPECT_EQ(Lines(rig.root() + "/opened-urls.log"), c.handedToShell);
    EXPECT_TRUE(rig.CloseWindows());
  }
}

// The kiosk browser's own profile lies in the local application data of the user it runs as.
TEST(KioskScreenTest, ProfileFolderOfTheUser) {
  struct Case {
    const char* local;    // LOCALAPPDATA (nullptr: unset)
    const char* profile;  // USERPROFILE (nullptr: unset)
    std::string expected;
  } cases[] = {
      {"/u/alice/AppData/Local", "/u/alice", "/u/alice/AppData/Local/Quillora/kiosk-browser"},
      {"  ", "/u/bob", "/u/bob/AppData/Local/Quillora/kiosk-browser"},
      {nullptr, nullptr, platform::JoinPath(platform::JoinPath(platform::TempFolder(), "Quillora"), "kiosk-browser")},
  };
  for (const auto& c : cases) {
    auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
    set("LOCALAPPDATA", c.local);
    set("USERPROFILE", c.profile);
    EXPECT_EQ(installer::KioskProfileDir(), c.expected) << (c.local ? c.local : "-");
    EXPECT_EQ(installer::KioskArguments(c.expected).back(), "--user-data-dir=" + c.expected);
  }
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("USERPROFILE");
}

// A real database holding a pairing token, closed in order.
void PairedDatabase(const std::string& path) {
  auto store = db::InitLocalDB(path);
  ASSERT_TRUE(store) << store.error().Text();
  (*store)->SetConfig("token", "tok-legacy");
  (*store)->SetConfig("paired_cloud_url", "http://127.0.0.1:4100");
  (*store)->Close();
}

TEST(InstallerPiecesTest, MigrateLegacyDataTable) {
  SimRig rig;
  enum class Db { kNone, kPaired, kGarbage };
  struct Case {
    const char* name;
    Db sourceDb;
    std::vector<std::string> sourceFiles, targetFiles;
    std::vector<std::string> sourceFolders;  // names present in the source that cannot be read as files
    bool migrated;
    const char* error;  // "" none; else the start of the error
  } cases[] = {
      {"database carried over, its key file left for the agent to write", Db::kPaired, {"agent_key.txt"}, {}, {}, true, ""},
      {"no database in the source", Db::kNone, {"agent_key.txt"}, {}, {}, false, ""},
      {"a database in the target is never overwritten", Db::kPaired, {}, {"quillora_agent.db"}, {}, false, ""},
      {"an unreadable log file fails the whole copy", Db::kPaired, {"agent_key.txt"}, {}, {"quillora_agent.db-wal"}, false,
       "não foi possível ler "},
      {"a database that is not one fails the check", Db::kGarbage, {"agent_key.txt"}, {}, {}, false,
       "banco da versão anterior "},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto src = rig.root() + "/src" + std::to_string(n), dst = rig.root() + "/dst" + std::to_string(n++);
    fs::create_directories(src);
    if (c.sourceDb == Db::kPaired) PairedDatabase(src + "/quillora_agent.db");
    if (c.sourceDb == Db::kGarbage) testsupport::WriteFile(src + "/quillora_agent.db", std::string(8192, 'x'));
    for (const auto& f : c.sourceFiles) testsupport::WriteFile(src + "/" + f, "source " + f);
    for (const auto& f : c.sourceFolders) fs::create_directories(src + "/" + f);
    if (!c.targetFiles.empty()) fs::create_directories(dst);
    for (const auto& f : c.targetFiles) testsupport::WriteFile(dst + "/" + f, "target " + f);
    auto m = installer::MigrateLegacyData(src, dst);
    if (*c.error != '\0') {
      ASSERT_FALSE(m) << c.name;
      EXPECT_EQ(m.error().Text().rfind(c.error, 0), 0u) << c.name << ": " << m.error().Text();
      for (const char* f : {"quillora_agent.db", "quillora_agent.db-wal", "quillora_agent.db-shm", "agent_key.txt"})
        EXPECT_FALSE(fs::exists(dst + "/" + f)) << c.name << ": nothing half copied stays, " << f;
      continue;
    }
    ASSERT_TRUE(m) << c.name << ": " << m.error().Text();
    EXPECT_EQ(m->carried, c.migrated) << c.name;
    for (const auto& f : c.targetFiles) EXPECT_EQ(testsupport::ReadFile(dst + "/" + f), "target " + f) << c.name;
    if (c.migrated) {
      // The agent writes its key file again from the carried key.
      for (const auto& f : c.sourceFiles) EXPECT_FALSE(fs::exists(dst + "/" + f)) << c.name << ": " << f;
      struct stat st {};
      ASSERT_EQ(::stat((dst + "/quillora_agent.db").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      auto store = db::InitLocalDB(dst + "/quillora_agent.db");
      ASSERT_TRUE(store);
      EXPECT_EQ((*store)->GetConfig("token").value_or(""), "tok-legacy") << c.name;
      // The cloud the old file names is not trusted on its word: only a pairing made here is.
      EXPECT_EQ((*store)->GetConfig("paired_cloud_url").value_or("?"), "") << c.name;
      (*store)->Close();
    }
  }
}

// Older installs whose stores are not carried stay where they are, and the lines saying so, like
// those of held print jobs, reach the operator also without the summary (the wizard shows them):
// first beside the one carried, then at a reinstall, when the data folder already has its store.
TEST(InstallerPiecesTest, OlderStoresNotCarriedStayAndTheOperatorIsTold) {
  SimRig rig;
  rig.UseInThisProcess(true);
  auto& sys = platform::Default();
  fs::create_directories(rig.DataRoot());
  const std::string older = rig.C("Users/aaa/AppData/Local/Programs/QuilloraTotem"),
                    newer = rig.C("Users/bbb/AppData/Local/Programs/QuilloraTotem");
  for (const auto& [dir, ago] : {std::pair{older, 48h}, std::pair{newer, 1h}}) {
    fs::create_directories(dir + "/data");
    PairedDatabase(dir + "/data/quillora_agent.db");
    if (HasFatalFailure()) return;
    for (const auto& e : fs::directory_iterator(dir + "/data")) fs::last_write_time(e.path(), std::chrono::file_clock::now() - ago);
  }
  const std::string olderBytes = testsupport::ReadFile(older + "/data/quillora_agent.db");

  std::vector<std::string> said, notices;
  auto run = [&] {
    said.clear();
    notices.clear();
    return installer::CleanupLegacy(sys, [&](const std::string& s) { said.push_back(s); },
                                    [&](const std::string& s) { notices.push_back(s); });
  };
  EXPECT_TRUE(run());
  EXPECT_FALSE(fs::exists(newer));
  EXPECT_EQ(testsupport::ReadFile(older + "/data/quillora_agent.db"), olderBytes);
  EXPECT_EQ(notices, std::vector<std::string>{"A versão anterior em " + older + " foi mantida onde está, com os seus dados: os "
                                              "dados trazidos foram os de " + newer + ", usada mais recentemente."});
  EXPECT_EQ(said, (std::vector<std::string>{"O pareamento do totem foi mantido (não precisa parear de novo).",
                                            "Versão anterior removida de " + newer, notices[0]}));

  EXPECT_FALSE(run());
  EXPECT_EQ(testsupport::ReadFile(older + "/data/quillora_agent.db"), olderBytes);
  EXPECT_EQ(notices, std::vector<std::string>{"A versão anterior em " + older + " foi mantida onde está, com os seus dados: "
                                              "este computador já tinha os dados do totem, que não foram substituídos."});
  EXPECT_EQ(said, notices);
}

TEST(InstallerPiecesTest, RunKeysAndAutostart) {
  SimRig rig;
  rig.UseInThisProcess(true);
  using platform::Hive;
  const std::string run = installer::kRunKey;
  // A missing value is no error when turning the autostart off.
  EXPECT_TRUE(installer::SetTotemAutostart(false));
  ASSERT_TRUE(installer::SetTotemAutostart(true));
  EXPECT_TRUE(installer::TotemAutostartSet());
  for (const auto& [hive, key] : std::vector<std::pair<Hive, std::string>>{
           {Hive::kCurrentUser, run}, {Hive::kUsers, "S-1-5-21-1\\" + run}, {Hive::kUsers, "S-1-5-21-1_Classes\\" + run}}) {
    ASSERT_TRUE(platform::RegCreateKey(hive, key));
    ASSERT_TRUE(platform::RegSetString(hive, key, "QuilloraTotem", "old"));
    ASSERT_TRUE(platform::RegSetString(hive, key, "Other", "kept"));
  }
  installer::CleanRunKeys();
  EXPECT_FALSE(installer::TotemAutostartSet());
  EXPECT_FALSE(platform::RegGetValue(Hive::kCurrentUser, run, "QuilloraTotem"));
  EXPECT_FALSE(platform::RegGetValue(Hive::kUsers, "S-1-5-21-1\\" + run, "QuilloraTotem"));
  EXPECT_TRUE(platform::RegGetValue(Hive::kUsers, "S-1-5-21-1_Classes\\" + run, "QuilloraTotem"));
  EXPECT_TRUE(platform::RegGetValue(Hive::kCurrentUser, run, "Other"));
  // A registry file that does not parse is an error of the call.
  testsupport::WriteFile(rig.root() + "/registry.json", "{not json");
  auto st = installer::SetTotemAutostart(true);
  ASSERT_FALSE(st);
  EXPECT_EQ(platform::CodeOf(st.error()), platform::kErrInvalidData);
}

TEST(InstallerPiecesTest, ServiceStateWords) {
  SimRig rig;
  rig.UseInThisProcess(true);
  EXPECT_EQ(installer::ServiceState(), "indisponível") << "no service manager";
  rig.StartDaemon();
  EXPECT_EQ(installer::ServiceState(), "não instalado");
  rig.UseInThisProcess(false);
  EXPECT_EQ(installer::ServiceState(), "indisponível") << "without administrator rights";
}

TEST(InstallerPiecesTest, RefusalsShowNoBoxAndReportFailures) {
  SimRig rig;
  auto& sys = platform::Default();
  rig.UseInThisProcess(false);
  std::vector<installer::Event> events;
  installer::Options opts;
  opts.interactive = true;
  opts.report = [&](const installer::Event& e) { events.push_back(e); };
  auto st = installer::Install(sys, QUILLORA_AGENT_BIN, opts);
  ASSERT_FALSE(st);
  EXPECT_TRUE(common::Is(st.error(), installer::ErrNeedsAdmin()));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(common::Is(installer::Uninstall(sys, true).error(), installer::ErrNeedsAdmin()));

  // Elevated, with a progress sink: an unreadable source fails before anything is touched.
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  st = installer::Install(sys, rig.root() + "/missing.exe", opts);
  ASSERT_FALSE(st);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].step, "files");
  EXPECT_EQ(events[0].status, "fail");
  EXPECT_EQ(events[0].detail.rfind("não foi possível gravar o programa: ", 0), 0u) << events[0].detail;
  EXPECT_TRUE(rig.Boxes().empty());

  // The classic path: a declined confirmation cancels quietly.
  opts.report = nullptr;
  rig.Answers({7});
  st = installer::Install(sys, QUILLORA_AGENT_BIN, opts);
  ASSERT_FALSE(st);
  EXPECT_TRUE(common::Is(st.error(), installer::ErrCanceled()));
  EXPECT_EQ(rig.Boxes().size(), 1u);
  EXPECT_FALSE(fs::exists(rig.InstallDir()));
}

// Registry and window files that are JSON of the wrong shape: every call answers, none throws, and
// writes mend what they touch.
TEST(PlatformStandInsTest, DocumentsOfTheWrongShapeNeverThrow) {
  SimRig rig;
  rig.UseInThisProcess(true);
  testsupport::WriteFile(rig.root() + "/registry.json", R"({"HKLM": {
    "software\\a": "not a key",
    "software\\b": {"values": [1, 2]},
    "software\\c": {"path": 5, "values": {"v": "not a value", "w": {"type": 7, "data": "t"}, "n": {"type": "REG_DWORD", "data": 99999999999}}}
  }, "HKCU": [1]})");
  testsupport::WriteFile(rig.root() + "/windows.json", R"([1, {"handle": "x", "pid": "y"}, {"title": 3}, null])");
  using platform::Hive;
  EXPECT_FALSE(platform::RegGetValue(Hive::kLocalMachine, "Software\\a", "v"));
  EXPECT_FALSE(platform::RegGetValue(Hive::kLocalMachine, "Software\\b", "v"));
  auto v = platform::RegGetValue(Hive::kLocalMachine, "Software\\c", "v");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text, "");
  EXPECT_EQ(platform::RegGetValue(Hive::kLocalMachine, "Software\\c", "w")->text, "t");
  EXPECT_FALSE(platform::RegGetValue(Hive::kLocalMachine, "Software\\c", "n")->isNumber);
  EXPECT_FALSE(platform::RegGetValue(Hive::kCurrentUser, "Software", "v"));
  auto subs = platform::RegSubKeys(Hive::kLocalMachine, "Software");
  ASSERT_TRUE(subs);
  EXPECT_EQ(subs->size(), 3u);
  EXPECT_FALSE(platform::RegDeleteValue(Hive::kLocalMachine, "Software\\b", "v"));
  EXPECT_FALSE(platform::RegSetString(Hive::kLocalMachine, "Software\\a", "v", "x"));
  ASSERT_TRUE(platform::RegCreateKey(Hive::kLocalMachine, "Software\\a"));
  ASSERT_TRUE(platform::RegSetString(Hive::kLocalMachine, "Software\\a", "v", "x"));
  EXPECT_EQ(platform::RegGetValue(Hive::kLocalMachine, "Software\\a", "v")->text, "x");
  ASSERT_TRUE(platform::RegSetNumber(Hive::kLocalMachine, "Software\\b", "n", 7));
  EXPECT_EQ(platform::RegGetValue(Hive::kLocalMachine, "Software\\b", "n")->number, 7u);
  EXPECT_TRUE(platform::TopLevelWindows().empty());
  EXPECT_FALSE(platform::IsWindow(0));
  auto handle = platform::RegisterWindow({0, ::getpid(), "Chrome_WidgetWin_1", "t", false});
  ASSERT_TRUE(handle);
  EXPECT_TRUE(platform::IsWindow(*handle));
  platform::UnregisterWindow(*handle);
  EXPECT_FALSE(platform::IsWindow(*handle));
}

TEST(InstallerPiecesTest, EventAndResultJSON) {
  EXPECT_EQ(installer::ToJSON(installer::Event{"files", "run", ""}).dump(), R"({"status":"run","step":"files"})");
  EXPECT_EQ(installer::ToJSON(installer::Event{"data", "warn", "x"}).dump(), R"({"detail":"x","status":"warn","step":"data"})");
  EXPECT_EQ(installer::ToJSON(installer::Result{}).dump(), R"({"healthy":false,"migrated":false,"version":""})");
}

TEST(PlatformFilesTest, FolderOfARunningProgramIsInUse) {
  SimRig rig;
  rig.UseInThisProcess(true);
  auto dir = rig.root() + "/app";
  fs::create_directories(dir);
  auto running = RunFrom(rig, dir + "/prog");
  auto st = platform::RemoveAllChecked(dir);
  ASSERT_FALSE(st);
  EXPECT_EQ(platform::CodeOf(st.error()), platform::kErrSharingViolation);
  EXPECT_TRUE(fs::exists(dir + "/prog"));
  // Moving the program aside still works, and then the folder goes.
  fs::rename(dir + "/prog", rig.root() + "/prog.aside");
  EXPECT_TRUE(platform::RemoveAllChecked(dir));
  EXPECT_FALSE(fs::exists(dir));
}

// Another install holding the machine's install lock: an install or uninstall waits for it within its
// limit, then fails saying why, before touching anything.
TEST(InstallerPiecesTest, TheInstallLockWaitsWithinItsLimit) {
  SimRig rig;
  rig.UseInThisProcess(true);
  auto& sys = platform::Default();
  fs::create_directories(rig.DataRoot());
  int held = ::open((rig.DataRoot() + "/install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::vector<installer::Event> events;
  installer::Options opts;
  opts.report = [&](const installer::Event& e) { events.push_back(e); };
  opts.timing.lockWait = 500ms;
  auto install = std::async(std::launch::async, [&] { return installer::Install(sys, QUILLORA_AGENT_BIN, opts); });
  auto uninstall = std::async(std::launch::async, [&] { return installer::Uninstall(sys, false, opts.timing); });
  // A lock that waits for ever would hold the test: it is let go after a while, so both return.
  const bool installEnded = install.wait_for(20s) == std::future_status::ready;
  const bool uninstallEnded = uninstall.wait_for(1s) == std::future_status::ready;
  ::close(held);
  auto installed = install.get();
  auto uninstalled = uninstall.get();
  ASSERT_TRUE(installEnded) << "the install waited for the lock past its limit";
  ASSERT_TRUE(uninstallEnded) << "the uninstall waited for the lock past its limit";
  const std::string busy = "outra instalação ou desinstalação do Quillora Totem está em andamento neste computador há mais de 1 s";
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().Text().rfind(busy, 0), 0u) << installed.error().Text();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].step, "prepare");
  EXPECT_EQ(events[0].status, "fail");
  ASSERT_FALSE(uninstalled);
  EXPECT_EQ(uninstalled.error().Text().rfind(busy, 0), 0u) << uninstalled.error().Text();
  EXPECT_FALSE(fs::exists(rig.InstallDir()));
}

// A user who made folders of their own profile links to folders of others: the install's and the
// uninstall's removals in profiles delete nothing through them; a profile without links is cleaned.
TEST(InstallerPiecesTest, RemovalsInProfilesNeverPassALink) {
  SimRig rig;
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  auto& sys = platform::Default();
  const std::string outside = rig.C("Windows/System32/config"), alice = rig.C("Users/alice"), bob = rig.C("Users/bob");
  const std::vector<std::string> victims = {outside + "/desk/Quillora Totem.lnk", outside + "/programs/QuilloraTotem/keep.dll",
                                            outside + "/menu/Quillora Totem/keep.url"};
  auto plant = [&] {
    for (const auto& v : victims) {
      fs::create_directories(fs::path(v).parent_path());
      testsupport::WriteFile(v, "do sistema");
    }
  };
  plant();
  fs::create_directories(alice + "/AppData/Local");
  fs::create_directories(alice + "/AppData/Roaming/Microsoft/Windows/Start Menu");
  fs::create_directory_symlink(outside + "/desk", alice + "/Desktop");
  fs::create_directory_symlink(outside + "/programs", alice + "/AppData/Local/Programs");
  fs::create_directory_symlink(outside + "/menu", alice + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs");
  auto bobsOwn = [&] {
    fs::create_directories(bob + "/Desktop");
    fs::create_directories(bob + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillora Totem");
    testsupport::WriteFile(bob + "/Desktop/Quillora Totem.url", "x");
    testsupport::WriteFile(bob + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillora Totem/Quillora Totem.url", "x");
  };
  auto bobClean = [&] {
    EXPECT_FALSE(fs::exists(bob + "/Desktop/Quillora Totem.url"));
    EXPECT_FALSE(fs::exists(bob + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillora Totem"));
  };
  bobsOwn();

  std::vector<std::string> said;
  EXPECT_FALSE(installer::CleanupLegacy(sys, [&](const std::string& s) { said.push_back(s); }));
  for (const auto& v : victims) EXPECT_EQ(testsupport::ReadFile(v), "do sistema") << v << " (install)";
  bobClean();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("Não foi possível apagar a versão anterior em " + alice, 0), 0u) << said[0];

  bobsOwn();
  ASSERT_TRUE(installer::Uninstall(sys, false, {.afterStopAgent = 10ms}));
  for (const auto& v : victims) EXPECT_EQ(testsupport::ReadFile(v), "do sistema") << v << " (uninstall)";
  bobClean();
  EXPECT_TRUE(fs::is_symlink(alice + "/Desktop"));
}

// An uninstall that deletes the totem's data also deletes the kiosk browser's profile in every user
// profile (what the kiosk page stored there), never through a link; one that keeps the data keeps it.
TEST(InstallerPiecesTest, DeletingTheDataTakesTheKioskBrowsersProfile) {
  SimRig rig;
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  auto& sys = platform::Default();
  const std::string ana = rig.C("Users/ana/AppData/Local/Quillora"), bia = rig.C("Users/bia/AppData/Local");
  const std::string elsewhere = rig.C("Windows/System32/config/Quillora");
  auto plant = [&] {
    fs::create_directories(ana + "/kiosk-browser/Default/Local Storage/leveldb");
    fs::create_directories(elsewhere + "/kiosk-browser");
    testsupport::WriteFile(ana + "/kiosk-browser/Default/Local Storage/leveldb/000003.log", "token do quiosque");
    testsupport::WriteFile(ana + "/other.txt", "fica");
    testsupport::WriteFile(elsewhere + "/kiosk-browser/keep.txt", "do sistema");
    fs::create_directories(bia);
    if (!fs::is_symlink(bia + "/Quillora")) fs::create_directory_symlink(elsewhere, bia + "/Quillora");
  };
  plant();
  rig.Answers({6, 7});  // remove: yes; delete the data: no
  ASSERT_TRUE(installer::Uninstall(sys, true, {.afterStopAgent = 10ms}));
  EXPECT_TRUE(fs::exists(ana + "/kiosk-browser/Default/Local Storage/leveldb/000003.log"));

  rig.Answers({6, 6});  // remove: yes; delete the data: yes
  ASSERT_TRUE(installer::Uninstall(sys, true, {.afterStopAgent = 10ms}));
  EXPECT_FALSE(fs::exists(ana + "/kiosk-browser"));
  EXPECT_EQ(testsupport::ReadFile(ana + "/other.txt"), "fica");
  EXPECT_EQ(testsupport::ReadFile(elsewhere + "/kiosk-browser/keep.txt"), "do sistema") << "a remoção seguiu o link";
  EXPECT_TRUE(fs::is_symlink(bia + "/Quillora"));
}

// Another program still uses a file in the program folder: the uninstall marks what is left for
// the next restart, and its closing box says the folder goes then, not that it was removed.
TEST(InstallerPiecesTest, AProgramFolderInUseGoesAtTheNextRestart) {
  SimRig rig;
  rig.UseInThisProcess(true);
  rig.StartDaemon();
  auto& sys = platform::Default();
  const std::string dir = rig.InstallDir();
  fs::create_directories(dir + "/sub");
  testsupport::WriteFile(dir + "/sub/a.txt", "a");
  testsupport::WriteFile(dir + "/notes.txt", "n");
  auto helper = RunFrom(rig, dir + "/helper.exe");
  rig.Answers({6, 6});  // remove: yes; delete the data: yes
  ASSERT_TRUE(installer::Uninstall(sys, true, {.afterStopAgent = 10ms}));

  auto boxes = rig.Boxes();
  ASSERT_FALSE(boxes.empty());
  const std::string closing = boxes.back()["text"];
  EXPECT_EQ(closing.find("removido"), std::string::npos) << closing;
  EXPECT_NE(closing.find("A pasta " + dir + " ainda está em uso e será apagada na próxima vez que o Windows reiniciar."),
            std::string::npos)
      << closing;
  auto marks = Lines(rig.root() + "/reboot-deletes.txt");
  auto at = [&](const std::string& p) { return std::find(marks.begin(), marks.end(), p) - marks.begin(); };
  for (const auto& p : {dir + "/sub/a.txt", dir + "/sub", dir + "/notes.txt", dir + "/helper.exe", dir}) {
    EXPECT_LT(at(p), static_cast<long>(marks.size())) << p << " is not marked";
  }
  ASSERT_FALSE(marks.empty());
  EXPECT_LT(at(dir + "/sub/a.txt"), at(dir + "/sub"));
  EXPECT_EQ(marks.back(), dir);
  // Deleting the data leaves nothing of the data root, the lock's file included.
  EXPECT_FALSE(fs::exists(rig.DataRoot()));

  helper.Signal(SIGKILL);
  helper.Wait(10s);
  platform::ApplyRebootDeletes();
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace hosttest
