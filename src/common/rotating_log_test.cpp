/*
 * Tests the rotating log: a table of rotation edges against a 100-byte cap, a folder that cannot
 * be made, a folder named outside ASCII, and many threads logging through the shared logger into
 * one capped file. It also tests that LogLine drops a trailing line feed. Each fixture test works
 * in its own temporary folder, named after the process and the test, which is cleared before and
 * after.
 */
#include "common/rotating_log.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "platform/fs_path.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as empty, so a ".1" that was never made compares equal to "".
std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class RotatingLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rotlog-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The "logs" folder under dir_ does not exist until Open or the test creates it.
  std::string Live() const { return (dir_ / "logs" / "agent.log").string(); }
  fs::path dir_;
};

struct Edge {
  const char* name;
  std::string existing;     // live file content before opening
  std::string existingOld;  // ".1" content before opening
  std::vector<std::string> writes;
  std::string live, old;    // after
};

// Traces: 49 then 100 gives 149 > 100, so the 49 bytes move to ".1" first. 90 existing bytes plus
// 10 reach exactly 100 and stay, and "z" then rotates. 1 then 150 rotates, and the 150 bytes land
// whole in the new file past the cap.
TEST_F(RotatingLogTest, RotationEdges) {
  const int64_t kMax = 100;
  const std::string fifty(50, 'a'), fortyNine(49, 'b'), hundredFifty(150, 'c');
  const Edge edges[] = {
      {"exactly up to the limit stays", "", "", {fifty, fifty}, fifty + fifty, ""},
      {"one byte past rotates", "", "", {fifty, fifty, "x"}, "x", fifty + fifty},
      {"far past rotates first", "", "", {fortyNine, fifty + fifty}, fifty + fifty, fortyNine},
      {"an older .1 is replaced", "", "old generation", {fifty, fifty, "y"}, "y", fifty + fifty},
      {"a file already there counts", std::string(90, 'e'), "", {"0123456789", "z"}, "z", std::string(90, 'e') + "0123456789"},
      {"a write over the limit goes whole into a fresh file", "", "", {"q", hundredFifty}, hundredFifty, "q"},
  };
  for (const auto& e : edges) {
    // Every case starts from an empty folder, so no case sees another's files.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "logs");
    // A file is written only for a case that has content, so the other cases open with no file at
    // all.
    if (!e.existing.empty()) std::ofstream(Live()) << e.existing;
    if (!e.existingOld.empty()) std::ofstream(Live() + ".1") << e.existingOld;
    auto log = RotatingLog::Open(Live(), kMax);
    ASSERT_TRUE(log) << e.name;
    for (const auto& w : e.writes) {
      auto n = (*log)->Write(w);
      ASSERT_TRUE(n) << e.name;
      EXPECT_EQ(*n, w.size()) << e.name;
    }
    ASSERT_TRUE((*log)->Close());
    EXPECT_EQ(Slurp(Live()), e.live) << e.name;
    EXPECT_EQ(Slurp(Live() + ".1"), e.old) << e.name;
  }
}

TEST_F(RotatingLogTest, FolderThatCannotBeMadeIsAnError) {
  fs::create_directories(dir_);
  // A plain file under the name of the folder makes the folder creation fail.
  std::ofstream(dir_ / "logs") << "a file where the folder should be";
  EXPECT_FALSE(RotatingLog::Open(Live(), 1000));
}

// A log folder whose name has letters outside ASCII is made under that name, and the file in it.
TEST_F(RotatingLogTest, FolderWithAccentsInItsName) {
  const std::string dir = platform::PathText(dir_) + "/Usuários/João/logs";
  auto log = RotatingLog::Open(dir + "/agent.log", 1000);
  ASSERT_TRUE(log) << log.error().Text();
  ASSERT_TRUE((*log)->Write("linha\n"));
  ASSERT_TRUE((*log)->Close());
  EXPECT_TRUE(fs::is_regular_file(platform::FsPath(dir + "/agent.log")));
  std::string text;
  EXPECT_FALSE(platform::ReadWholeFile(dir + "/agent.log", text));
  EXPECT_EQ(text, "linha\n");
}

// Four threads each write 400 lines of about 60 bytes each, roughly 96000 bytes against an
// 8000-byte cap, so the log rotates many times while threads race.
TEST_F(RotatingLogTest, ConcurrentWritersKeepEveryLineWholeInOneFile) {
  const int kThreads = 4, kLines = 400;
  auto log = RotatingLog::Open(Live(), 8000);
  ASSERT_TRUE(log);
  auto sink = RotatingLog::Sink(*log);
  AddLogSink(sink);
  // The console is off so the 1600 lines do not reach the standard error; it is turned back on
  // afterwards for the other tests.
  SetConsoleLogging(false);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Logf("writer {} line {} {}", t, i, std::string(20, 'x'));
    });
  }
  for (auto& t : ts) t.join();
  // The sink is removed before Close, so no later line reaches the closed file.
  RemoveLogSink(sink);
  SetConsoleLogging(true);
  ASSERT_TRUE((*log)->Close());
  // Only the last two generations exist; every line in them is whole and appears once.
  std::string all = Slurp(Live() + ".1") + Slurp(Live());
  std::istringstream in(all);
  std::string line;
  int count = 0;
  std::set<std::string> seen;
  const std::regex whole(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d writer \d line \d+ x{20})");
  while (std::getline(in, line)) {
    ++count;
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    // Dropping the 20-byte time prefix makes writer and line number the key, so a line written
    // twice is caught.
    EXPECT_TRUE(seen.insert(line.substr(20)).second) << line;
  }
  EXPECT_GT(count, 0);
  // Fewer lines than were written shows that older generations were dropped.
  EXPECT_LT(count, kThreads * kLines);  // it did rotate
  EXPECT_LE(Slurp(Live()).size(), 8000u);
}

// LogLine removes one trailing line feed before the logger ends the line, so there is never a
// blank line.
TEST(LogLineTest, MessageEndingInLineFeedIsNotDoubled) {
  LogCapture cap;
  LogLine("already ends\n");
  LogLine("plain");
  auto text = cap.Text();
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" already ends\n"), std::string::npos);
}

}  // namespace
}  // namespace common
