#include "platform/files.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/system.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The wizard's run folder, the browser profile and the installer's staging folder: each call
// makes a folder of its own, named by the prefix and six more letters, in the parent asked for.
TEST(Files, PrivateFoldersAreNewEachTime) {
  const std::string parent = JoinPath(TempFolder(), "files-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::error_code ec;
  fs::remove_all(parent, ec);
  EXPECT_FALSE(MakePrivateFolder(parent, "run-")) << "the parent must exist";
  fs::create_directories(parent);
  std::set<std::string> made;
  for (int i = 0; i < 20; ++i) {
    auto dir = MakePrivateFolder(parent, "run-");
    ASSERT_TRUE(dir) << dir.error().Text();
    EXPECT_TRUE(fs::is_directory(*dir)) << *dir;
    EXPECT_TRUE(fs::is_empty(*dir)) << *dir;
    EXPECT_EQ(DirName(*dir), parent);
    auto name = fs::path(*dir).filename().string();
    EXPECT_TRUE(common::StartsWith(name, "run-")) << name;
    EXPECT_EQ(name.size(), 10u) << name;
    made.insert(*dir);
  }
  EXPECT_EQ(made.size(), 20u);
  fs::remove_all(parent, ec);
}

TEST(Files, TempFolderAndItsAddresses) {
  const auto tmp = TempFolder();
  ASSERT_FALSE(tmp.empty());
  EXPECT_TRUE(fs::is_directory(tmp)) << tmp;
  auto url = FileURL(JoinPath(tmp, "open.html"));
  EXPECT_TRUE(common::StartsWith(url, "file:///")) << url;
  EXPECT_TRUE(common::EndsWith(url, "/open.html")) << url;
  EXPECT_EQ(url.find('\\'), std::string::npos) << url;
}

}  // namespace
}  // namespace platform
