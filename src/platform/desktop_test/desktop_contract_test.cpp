// The desktop's contract: message boxes answered as a person would, the top-level windows of other
// programs (the helper program's), closing and ending them by title, and the elevated restart.
// The same table passes against the Linux stand-ins and under wine, on a desktop of its own
// (scripts/wine-desktop).

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "contract_rig_test.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/processes.h"
#include "platform/win_code.h"
#include "support/process.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 30s;  // how long a started or ended program may take to show it, on busy cores

TEST(DesktopContract, MessageBoxesAnsweredByTheirButtons) {
  auto machine = contract::StartMachine(false);
  struct Case {
    const char* what;
    unsigned flags;
    int press;
  } cases[] = {
      {"Yes/No with the information icon, Yes pressed", 68, kIdYes},
      {"Yes/No warning, No pressed", 52, kIdNo},
      {"OK with the information icon", 64, kIdOk},
      {"OK error", 16, kIdOk},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string title = "Quillora Totem — caixa " + std::to_string(++n);
    const std::string text = "Remover o Quillora Totem deste computador?\nAção: ✓ " + std::string(c.what);
    machine->AnswerNextBox(title, c.press);
    EXPECT_EQ(ShowMessageBox(title, text, c.flags), c.press) << c.what;
    auto seen = machine->AnsweredBox();
    EXPECT_EQ(seen.title, title) << c.what;
    EXPECT_EQ(seen.text, text) << c.what;
  }
}

struct Helper {
  const char* name;
  bool ignoresClose;
  std::vector<std::string> titles;
  bool survives;                   // after KillByWindowTitlePrefix
  std::vector<std::string> after;  // its window titles then, when it survives
};

// The helper programs a test started, ended when it ends however it ends (a copy left running would
// keep wine's desktop, and so the test program's run, open). Only a live one: the id of one that
// ended may already be another program's (wine gives ids again at once).
struct Started {
  std::vector<int> pids;
  ~Started() {
    for (int pid : pids)
      if (ProcessAlive(pid)) KillTree(pid);
  }
};

// Starts the helper showing its windows; its process id.
int ShowHelper(const Helper& h, Started& started) {
  std::vector<std::string> args{"window", h.ignoresClose ? "ignore" : "close", "Chrome_WidgetWin_1"};
  args.insert(args.end(), h.titles.begin(), h.titles.end());
  auto pid = SpawnDetached(contract::ChildProgram(), args, {});
  EXPECT_TRUE(pid) << h.name << ": " << pid.error().Text();
  if (!pid) return 0;
  started.pids.push_back(*pid);
  return *pid;
}

std::vector<std::string> TitlesOf(int pid) {
  std::vector<std::string> out;
  for (const auto& w : TopLevelWindows())
    if (w.pid == pid && w.cls == "Chrome_WidgetWin_1") out.push_back(w.title);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DesktopContract, WindowsListedClosedAndEndedByTitle) {
  auto machine = contract::StartMachine(false);
  // The kiosk's owner shows nothing else: it is ended even when it ignores the close request. An
  // owner that also shows other windows (the user's browser) keeps running, and only its
  // matching windows are asked to close.
  const Helper helpers[] = {
      {"a kiosk alone, ignoring closes, title in other case", true, {"QUILLORA TOTEM — quiosque"}, false, {}},
      {"two kiosk windows alone", false, {"Quillora Totem — a", "Quillora Totem — b"}, false, {}},
      {"a browser with the user's page beside", false, {"Quillora Totem — página", "Caixa de entrada — correio"}, true,
       {"Caixa de entrada — correio"}},
      {"a browser ignoring the close request", true, {"Quillora Totem — teimosa", "Notícias"}, true,
       {"Notícias", "Quillora Totem — teimosa"}},
      {"the prefix elsewhere in the title", false, {"Totem Quillora"}, true, {"Totem Quillora"}},
  };
  Started started;
  std::vector<int> pids;
  for (const auto& h : helpers) {
    pids.push_back(ShowHelper(h, started));
    ASSERT_GT(pids.back(), 0) << h.name;
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    auto want = helpers[i].titles;
    std::sort(want.begin(), want.end());
    ASSERT_TRUE(contract::WaitUntil([&] { return TitlesOf(pids[i]) == want; }, kSettle))
        << helpers[i].name << ": its windows were never listed";
  }
  KillByWindowTitlePrefix("Quillora Totem");
  for (size_t i = 0; i < pids.size(); ++i) {
    const auto& h = helpers[i];
    if (!h.survives) {
      EXPECT_TRUE(contract::WaitUntil([&] { return !ProcessAlive(pids[i]); }, kSettle)) << h.name << ": still runs";
      continue;
    }
    EXPECT_TRUE(contract::WaitUntil([&] { return TitlesOf(pids[i]) == h.after; }, kSettle)) << h.name;
    EXPECT_TRUE(ProcessAlive(pids[i])) << h.name << ": was ended";
  }
}

TEST(DesktopContract, CloseRequestsAndStaleHandles) {
  auto machine = contract::StartMachine(false);
  const Helper two{"two windows", false, {"Primeira", "Segunda"}, true, {}};
  Started started;
  int pid = ShowHelper(two, started);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(contract::WaitUntil([&] { return TitlesOf(pid).size() == 2; }, kSettle));
  auto handleOf = [&](const std::string& title) -> int64_t {
    for (const auto& w : TopLevelWindows())
      if (w.pid == pid && w.title == title) return w.handle;
    return 0;
  };
  int64_t first = handleOf("Primeira"), second = handleOf("Segunda");
  ASSERT_NE(first, 0);
  EXPECT_TRUE(IsWindow(first));
  // Closing one window of two leaves the program and its other window.
  EXPECT_TRUE(PostClose(first));
  EXPECT_TRUE(contract::WaitUntil([&] { return !IsWindow(first); }, kSettle));
  EXPECT_EQ(TitlesOf(pid), std::vector<std::string>{"Segunda"});
  EXPECT_TRUE(ProcessAlive(pid));
  EXPECT_FALSE(PostClose(first)) << "a window that no longer exists";
  // Closing the last one ends it.
  EXPECT_TRUE(PostClose(second));
  EXPECT_TRUE(contract::WaitUntil([&] { return !ProcessAlive(pid); }, kSettle));
  EXPECT_FALSE(IsWindow(second));
}

std::vector<std::string> ReadArgs(const std::string& path) {
  auto j = nlohmann::json::parse(testsupport::ReadFile(path), nullptr, false);
  if (!j.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& a : j) out.push_back(a.is_string() ? a.get<std::string>() : "?");
  return out;
}

TEST(DesktopContract, RelaunchAsAdminPassesArgumentsExactly) {
  auto machine = contract::StartMachine(false);
  testsupport::TempDir dir;
  const auto file = dir / "args.json";
  const std::vector<std::string> args = {"-install", "two words", "a \"quoted\" word", "trailing\\", "back\\\\\"slash",
                                         "", "tab\there", "ação ✓"};
  std::vector<std::string> cmd{"relaunch", file};
  cmd.insert(cmd.end(), args.begin(), args.end());
  auto r = RunCaptured(contract::ChildProgram(), cmd, 60s);
  ASSERT_TRUE(r) << r.error().Text();
  std::string out = r->out;
  std::erase(out, '\r');
  ASSERT_TRUE(out.starts_with("pid ")) << out;
  EXPECT_GT(std::atoi(out.c_str() + 4), 0) << out;
  ASSERT_TRUE(contract::WaitUntil([&] { return !ReadArgs(file).empty(); }, kSettle)) << "the copy never wrote its arguments";
  EXPECT_EQ(ReadArgs(file), args);
}

// The prompt owned by a window of another program (the wizard's is the browser's): the copy starts
// with its arguments all the same.
TEST(DesktopContract, RelaunchAsAdminOwnedByAnotherProgramsWindow) {
  auto machine = contract::StartMachine(false);
  Started started;
  Helper owner{"the owner", false, {"Instalação do Quillora Totem"}, true, {}};
  int pid = ShowHelper(owner, started);
  ASSERT_GT(pid, 0);
  int64_t window = 0;
  ASSERT_TRUE(contract::WaitUntil([&] {
    for (const auto& w : TopLevelWindows())
      if (w.pid == pid) window = w.handle;
    return window != 0;
  }, kSettle));
  testsupport::TempDir dir;
  const auto file = dir / "owned.json";
  auto r = RunCaptured(contract::ChildProgram(), {"relaunch-owned", std::to_string(window), file, "-install", "dois"}, 60s);
  ASSERT_TRUE(r) << r.error().Text();
  std::string out = r->out;
  std::erase(out, '\r');
  ASSERT_TRUE(out.starts_with("pid ")) << out;
  ASSERT_TRUE(contract::WaitUntil([&] { return !ReadArgs(file).empty(); }, kSettle)) << "the copy never wrote its arguments";
  EXPECT_EQ(ReadArgs(file), (std::vector<std::string>{"-install", "dois"}));
}

TEST(DesktopContract, RefusedElevationPromptIsCode1223) {
  auto machine = contract::StartMachine(false);
  if (auto why = machine->Lacks(contract::Facility::kRefusePrompt); !why.empty()) GTEST_SKIP() << why;
  testsupport::TempDir dir;
  machine->RefuseNextPrompt();
  auto refused = RunCaptured(contract::ChildProgram(), {"relaunch", dir / "refused.json", "-install"}, 60s);
  ASSERT_TRUE(refused) << refused.error().Text();
  std::string out = refused->out;
  std::erase(out, '\r');
  EXPECT_EQ(out, "error " + std::to_string(kErrCancelled) + "\n");
  EXPECT_EQ(testsupport::ReadFile(dir / "refused.json"), "") << "a copy started anyway";
}

}  // namespace
}  // namespace platform

// Under wine the program runs below wine's explorer, which keeps no exit code: it goes to the file
// QUILLORA_EXIT_FILE names (see scripts/wine-desktop).
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (auto file = platform::GetEnv("QUILLORA_EXIT_FILE"); file && !file->empty()) std::ofstream(*file) << rc << "\n";
  return rc;
}
