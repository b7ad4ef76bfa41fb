// The contract of starting and ending other programs, with the helper program as the other
// program: the same table passes on Linux and under wine (and Windows).

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/text.h"
#include "contract_rig_test.h"
#include "platform/environment.h"
#include "platform/processes.h"
#include "support/process.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kSettle = 30s;  // how long a started or ended process may take to show it, on busy cores

// Lines of a program's output, without the carriage returns of Windows' text mode.
std::vector<std::string> LinesOf(std::string text) {
  std::erase(text, '\r');
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int PidIn(const std::string& out) {
  for (const auto& l : LinesOf(out))
    if (common::StartsWith(l, "pid ")) return std::atoi(l.c_str() + 4);
  return 0;
}

// A copy of the helper under a name of this test's own, so ending "every process of that image"
// reaches nothing of another test sharing the machine.
std::string UniqueCopy(const testsupport::TempDir& dir) {
  static std::atomic<int> n{0};
  auto src = fs::path(contract::ChildProgram());
  auto name = "contract-child-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              std::to_string(n++) + src.extension().string();
  auto dst = fs::path(dir.path()) / name;
  fs::copy_file(src, dst);
  return dst.string();
}

TEST(ProcessesContract, RunCapturedTable) {
  auto machine = contract::StartMachine(false);
  const auto child = contract::ChildProgram();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::chrono::milliseconds limit;
    int exitCode;
    bool timedOut;
    std::vector<std::string> lines;  // standard output; for a kill, only its first line's start
  } cases[] = {
      {"standard output and exit code, standard error left out", {"echo", "0", "one", "two"}, 60s, 0, false, {"one", "two"}},
      {"an exit code passed back", {"echo", "7"}, 60s, 7, false, {}},
      {"arguments arrive whole, as quoted",
       {"echo", "3", "two words", "a \"quoted\" word", "trailing\\", "back\\\\\"slash", "", "tab\there", "ação ✓"},
       60s, 3, false,
       {"two words", "a \"quoted\" word", "trailing\\", "back\\\\\"slash", "", "tab\there", "ação ✓"}},
      {"a program ending within its limit", {"sleep", "200"}, 60s, 0, false, {"pid "}},
      // The limit leaves the helper time to start and say its id even on busy cores under wine.
      {"killed at the limit", {"sleep", "120000"}, 6s, -1, true, {"pid "}},
  };
  for (const auto& c : cases) {
    auto r = RunCaptured(child, c.args, c.limit);
    ASSERT_TRUE(r) << c.what << ": " << r.error().Text();
    EXPECT_EQ(r->exitCode, c.exitCode) << c.what;
    EXPECT_EQ(r->timedOut, c.timedOut) << c.what;
    auto lines = LinesOf(r->out);
    if (c.args[0] == "sleep") {
      ASSERT_EQ(lines.size(), 1u) << c.what << ": " << r->out;
      EXPECT_TRUE(common::StartsWith(lines[0], "pid ")) << c.what << ": " << r->out;
      int pid = PidIn(r->out);
      EXPECT_TRUE(contract::WaitUntil([&] { return !ProcessAlive(pid); }, kSettle)) << c.what << ": still runs";
    } else {
      EXPECT_EQ(lines, c.lines) << c.what;
    }
  }
  auto missing = RunCaptured((fs::path(child).parent_path() / "no-such-program.exe").string(), {}, 10s);
  EXPECT_FALSE(missing) << "a program that does not exist";
}

TEST(ProcessesContract, DetachedStartWithEnvironmentAndOutput) {
  auto machine = contract::StartMachine(false);
  testsupport::TempDir dir;
  const auto out = dir / "out.log";
  testsupport::WriteFile(out, "before\n");
  SetEnv("QUILLORA_CONTRACT_KEPT", "kept");
  SetEnv("QUILLORA_CONTRACT_OLD", "old");
  DetachedOptions opts;
  opts.env = {{"QUILLORA_CONTRACT_NEW", "a b ✓"}, {"QUILLORA_CONTRACT_OLD", "new"}};
  opts.outputPath = out;
  auto pid = SpawnDetached(contract::ChildProgram(),
                           {"env", "QUILLORA_CONTRACT_KEPT", "QUILLORA_CONTRACT_OLD", "QUILLORA_CONTRACT_NEW", "QUILLORA_CONTRACT_NONE"},
                           opts);
  UnsetEnv("QUILLORA_CONTRACT_KEPT");
  UnsetEnv("QUILLORA_CONTRACT_OLD");
  ASSERT_TRUE(pid) << pid.error().Text();
  EXPECT_GT(*pid, 0);
  ASSERT_TRUE(contract::WaitUntil([&] { return !ProcessAlive(*pid); }, kSettle)) << "the detached program never ended";
  // Its standard output and error are appended to the file; our own value of a variable it was given is replaced.
  auto lines = LinesOf(testsupport::ReadFile(out));
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"before", "QUILLORA_CONTRACT_KEPT=kept", "QUILLORA_CONTRACT_NEW=a b ✓",
                                             "QUILLORA_CONTRACT_NONE unset", "QUILLORA_CONTRACT_OLD=new", "err"}));

  // Without an output file it writes nowhere, and still runs.
  auto quiet = SpawnDetached(contract::ChildProgram(), {"echo", "0", "nowhere"}, {});
  ASSERT_TRUE(quiet) << quiet.error().Text();
  EXPECT_TRUE(contract::WaitUntil([&] { return !ProcessAlive(*quiet); }, kSettle));

  EXPECT_FALSE(SpawnDetached(dir / "no-such-program.exe", {}, {})) << "a program that does not exist";
}

TEST(ProcessesContract, KillTreeEndsChildAndGrandchildOnly) {
  auto machine = contract::StartMachine(false);
  testsupport::TempDir dir;
  const auto pids = dir / "tree.pids";
  auto root = SpawnDetached(contract::ChildProgram(), {"tree", pids, "2"}, {});
  ASSERT_TRUE(root) << root.error().Text();
  auto other = SpawnDetached(contract::ChildProgram(), {"sleep", "120000"}, {});
  ASSERT_TRUE(other) << other.error().Text();
  std::vector<int> tree;
  ASSERT_TRUE(contract::WaitUntil([&] {
    tree.clear();
    for (const auto& l : LinesOf(testsupport::ReadFile(pids))) tree.push_back(std::atoi(l.c_str()));
    return tree.size() == 3;
  }, kSettle)) << "the tree never grew to three: " << testsupport::ReadFile(pids);
  EXPECT_EQ(tree[0], *root);
  for (int p : tree) EXPECT_TRUE(ProcessAlive(p)) << p;
  KillTree(*root);
  for (int p : tree) EXPECT_TRUE(contract::WaitUntil([&] { return !ProcessAlive(p); }, kSettle)) << "still runs: " << p;
  EXPECT_TRUE(ProcessAlive(*other)) << "a process outside the tree was ended";
  KillTree(*other);
  EXPECT_TRUE(contract::WaitUntil([&] { return !ProcessAlive(*other); }, kSettle));
  // An ended process's id is not ended again: the system may have given it to a new process
  // (wine does so at once), of another test sharing the machine.
}

// A process of the tree that asks for the tree to end (a watch started by the program it stops)
// lives on; the rest of the tree ends.
TEST(ProcessesContract, KillTreeSparesTheCallerInsideIt) {
  auto machine = contract::StartMachine(false);
  testsupport::TempDir dir;
  const auto pids = dir / "tree.pids";
  auto root = SpawnDetached(contract::ChildProgram(), {"tree", pids, "2", "end-root"}, {});
  ASSERT_TRUE(root) << root.error().Text();
  std::vector<std::string> lines;
  ASSERT_TRUE(contract::WaitUntil([&] {
    lines = LinesOf(testsupport::ReadFile(pids));
    return lines.size() == 4;
  }, kSettle)) << "the last of the tree never said it survived: " << testsupport::ReadFile(pids);
  ASSERT_EQ(lines[3], "survived");
  const int caller = std::atoi(lines[2].c_str());
  EXPECT_EQ(std::atoi(lines[0].c_str()), *root);
  for (int i = 0; i < 2; ++i) {
    int p = std::atoi(lines[i].c_str());
    EXPECT_TRUE(contract::WaitUntil([&] { return !ProcessAlive(p); }, kSettle)) << "still runs: " << p;
  }
  EXPECT_TRUE(ProcessAlive(caller)) << "the caller ended itself";
  KillTree(caller);
  EXPECT_TRUE(contract::WaitUntil([&] { return !ProcessAlive(caller); }, kSettle));
}

TEST(ProcessesContract, KillByImageNameSparesTheCaller) {
  auto machine = contract::StartMachine(false);
  testsupport::TempDir dir;
  const auto copy = UniqueCopy(dir);
  const auto image = fs::path(copy).filename().string();
  std::vector<int> victims;
  for (int i = 0; i < 2; ++i) {
    auto pid = SpawnDetached(copy, {"sleep", "120000"}, {});
    ASSERT_TRUE(pid) << pid.error().Text();
    victims.push_back(*pid);
  }
  auto bystander = SpawnDetached(contract::ChildProgram(), {"sleep", "120000"}, {});
  ASSERT_TRUE(bystander) << bystander.error().Text();
  for (int p : victims) ASSERT_TRUE(contract::WaitUntil([&] { return ProcessAlive(p); }, kSettle));
  // A copy of the same image asks for every process of its own name to end, and lives on.
  auto r = RunCaptured(copy, {"kill-image", image}, 60s);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(LinesOf(r->out), std::vector<std::string>{"survived"});
  EXPECT_EQ(r->exitCode, 0);
  for (int p : victims) EXPECT_TRUE(contract::WaitUntil([&] { return !ProcessAlive(p); }, kSettle)) << "still runs: " << p;
  EXPECT_TRUE(ProcessAlive(*bystander)) << "a process of another image was ended";
  KillTree(*bystander);
}

}  // namespace
}  // namespace platform
