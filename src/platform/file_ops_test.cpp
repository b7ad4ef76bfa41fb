#include "platform/file_ops.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("fileops-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Windows refuses a plain rename onto an existing file; the key file and the log's older
// generation are rewritten this way.
TEST_F(FileOpsTest, RenameReplacesAnExistingFile) {
  ASSERT_FALSE(WritePrivateFile(P("new"), "second"));
  ASSERT_FALSE(WritePrivateFile(P("target"), "first"));
  ASSERT_FALSE(RenameReplacing(P("new"), P("target")));
  EXPECT_EQ(Slurp(P("target")), "second");
  EXPECT_FALSE(fs::exists(P("new")));
  // And onto a missing one.
  ASSERT_FALSE(WritePrivateFile(P("third"), "3"));
  ASSERT_FALSE(RenameReplacing(P("third"), P("fresh")));
  EXPECT_EQ(Slurp(P("fresh")), "3");
  EXPECT_TRUE(RenameReplacing(P("absent"), P("fresh")));
}

TEST_F(FileOpsTest, PrivateFileIsTruncatedAndRemovable) {
  ASSERT_FALSE(WritePrivateFile(P("k"), "a much longer first text"));
  ASSERT_FALSE(WritePrivateFile(P("k"), "short"));
  EXPECT_EQ(Slurp(P("k")), "short");
  EXPECT_FALSE(RemoveFile(P("k")));
  EXPECT_FALSE(fs::exists(P("k")));
  EXPECT_FALSE(RemoveFile(P("k")));  // a missing file is no error
}

// The log rotates while its file is open elsewhere (a reader, or this handle before closing).
TEST_F(FileOpsTest, AppendFileAppendsAndCanBeRenamedWhileOpen) {
  ASSERT_FALSE(WritePrivateFile(P("log"), "abc"));
  AppendFile f;
  ASSERT_FALSE(f.Open(P("log")));
  EXPECT_EQ(f.SizeAtOpen(), 3);
  size_t n = 0;
  ASSERT_FALSE(f.Write("def", n));
  EXPECT_EQ(n, 3u);
  ASSERT_FALSE(RenameReplacing(P("log"), P("log.1")));
  ASSERT_FALSE(f.Close());
  EXPECT_EQ(Slurp(P("log.1")), "abcdef");
  EXPECT_TRUE(f.Open((dir_ / "missing-folder" / "log").string()));
  EXPECT_FALSE(f.IsOpen());
}

// What the installer, the updater and the wizard write: a new file that nothing may already hold,
// a file cut and rewritten, a copy, and reads of a whole file or of its head.
TEST_F(FileOpsTest, WritesReadsAndCopies) {
  {
    File f;
    ASSERT_FALSE(f.OpenWrite(P("new"), IfExists::kFail, FileAccess::kProgram));
    ASSERT_FALSE(f.Write("first text, the longer one"));
    ASSERT_FALSE(f.Close());
  }
  File again;
  EXPECT_TRUE(again.OpenWrite(P("new"), IfExists::kFail, FileAccess::kProgram)) << "an existing file is refused";
  EXPECT_FALSE(again.IsOpen());
  {
    File f;
    ASSERT_FALSE(f.OpenWrite(P("new"), IfExists::kTruncate, FileAccess::kOwner));
    ASSERT_FALSE(f.Write("second"));
    ASSERT_FALSE(f.Sync());
  }
  struct Case {
    const char* name;
    size_t limit;
    std::string want;
  } reads[] = {{"whole", std::string::npos, "second"}, {"head", 2, "se"}, {"past the end", 100, "second"}, {"none", 0, ""}};
  for (const auto& c : reads) {
    std::string got = "left over";
    ASSERT_FALSE(ReadWholeFile(P("new"), got, Links::kFollow, c.limit)) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }
  // A copy onto an older, longer file leaves only the source's bytes.
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_FALSE(WritePrivateFile(P("big"), big));
  ASSERT_FALSE(CopyFileContents(P("big"), P("copy"), FileAccess::kProgram));
  EXPECT_EQ(Slurp(P("copy")), big);
  ASSERT_FALSE(CopyFileContents(P("new"), P("copy"), FileAccess::kProgram));
  EXPECT_EQ(Slurp(P("copy")), "second");
  std::string out;
  EXPECT_TRUE(ReadWholeFile(P("absent"), out));
  EXPECT_TRUE(CopyFileContents(P("absent"), P("copy2"), FileAccess::kProgram));
  EXPECT_FALSE(fs::exists(P("copy2")));
}

// A private file is never written through a link planted at its path, and a file that must be
// the one named is not read through one.
TEST_F(FileOpsTest, RefusesALinkWhereAskedTo) {
  ASSERT_FALSE(WritePrivateFile(P("target"), "keep"));
  std::error_code ec;
  fs::create_symlink(P("target"), P("link"), ec);
  if (ec) GTEST_SKIP() << "no links here: " << ec.message();
  EXPECT_TRUE(WritePrivateFile(P("link"), "secret"));
  EXPECT_EQ(Slurp(P("target")), "keep");
  File f;
  EXPECT_TRUE(f.OpenWrite(P("link"), IfExists::kTruncate, FileAccess::kOwner, Links::kRefuse));
  EXPECT_EQ(Slurp(P("target")), "keep");
  std::string out;
  EXPECT_TRUE(ReadWholeFile(P("link"), out, Links::kRefuse));
  ASSERT_FALSE(ReadWholeFile(P("link"), out, Links::kFollow));
  EXPECT_EQ(out, "keep");
}

// A folder moved aside never lands on something already there, not even on an empty folder (which a
// plain rename on Linux would replace).
TEST_F(FileOpsTest, RenameNoReplaceKeepsWhatIsThere) {
  fs::create_directories(dir_ / "from" / "inner");
  std::ofstream(dir_ / "from" / "inner" / "f") << "moved";
  fs::create_directories(dir_ / "empty");
  std::ofstream(dir_ / "file") << "stays";
  EXPECT_TRUE(RenameNoReplace(P("from"), P("empty")));
  EXPECT_TRUE(RenameNoReplace(P("from"), P("file")));
  EXPECT_EQ(Slurp(dir_ / "file"), "stays");
  EXPECT_TRUE(fs::is_empty(dir_ / "empty"));
  ASSERT_FALSE(RenameNoReplace(P("from"), P("aside")));
  EXPECT_EQ(Slurp(dir_ / "aside" / "inner" / "f"), "moved");
  EXPECT_FALSE(fs::exists(dir_ / "from"));
  EXPECT_TRUE(RenameNoReplace(P("missing"), P("other")));
}

// One install at a time: a second holder waits until the first lets go, and no longer than its
// limit; a link where the lock file belongs is never followed.
TEST_F(FileOpsTest, LockWaitsForTheHolderWithinItsLimit) {
  using std::chrono::milliseconds;
  FileLock first;
  ASSERT_FALSE(first.Lock(P("install.lock"), milliseconds(0)));
  {
    FileLock late;
    auto start = std::chrono::steady_clock::now();
    auto ec = late.Lock(P("install.lock"), milliseconds(400));
    EXPECT_EQ(ec, std::errc::timed_out) << ec.message();
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(400));
  }
  std::atomic<bool> locked{false};
  std::error_code secondError;
  std::thread second([&] {
    FileLock lock;
    secondError = lock.Lock(P("install.lock"), std::chrono::minutes(1));
    locked = true;
  });
  // Give a broken lock the chance to show itself.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(locked.load());
  first.Unlock();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!locked && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  second.join();
  EXPECT_TRUE(locked.load());
  EXPECT_FALSE(secondError) << secondError.message();
  EXPECT_TRUE(first.Lock((dir_ / "missing-folder" / "install.lock").string(), milliseconds(0)));
}

}  // namespace
}  // namespace platform
