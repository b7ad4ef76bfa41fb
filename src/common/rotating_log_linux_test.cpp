// What only Linux shows: the file modes (Windows files take their folder's access), and a folder
// removed while the log is open in it (Windows refuses that removal).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/rotating_log.h"

namespace common {
namespace {

namespace fs = std::filesystem;

class RotatingLogLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rotlog-linux-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RotatingLogLinuxTest, CreatesFolderAndFileModes) {
  const fs::path& dir = dir_;
  std::string live = (dir / "logs" / "agent.log").string();
  {
    auto log = RotatingLog::Open(live, 1000);
    ASSERT_TRUE(log);
    struct stat st {};
    ASSERT_EQ(::stat(live.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat((dir / "logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
}

TEST_F(RotatingLogLinuxTest, FailedReopenDropsEveryLaterWrite) {
  std::string live = (dir_ / "logs" / "agent.log").string();
  auto log = RotatingLog::Open(live, 10);
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->Write("12345678"));
  // The folder disappears: the rotation's reopen fails.
  fs::remove_all(dir_ / "logs");
  for (int i = 0; i < 3; ++i) {
    auto n = (*log)->Write("more than two bytes");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, std::string("more than two bytes").size());
  }
  fs::create_directories(dir_ / "logs");
  ASSERT_TRUE((*log)->Write("after"));
  EXPECT_FALSE(fs::exists(live));
}

}  // namespace
}  // namespace common
