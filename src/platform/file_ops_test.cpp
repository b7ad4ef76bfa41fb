#include "platform/file_ops.h"

#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace platform
