#include "platform/files.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/links_test.h"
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

// The uninstall removes folders that users may write (their start menus, a data root made before
// the install): a link planted there is taken away, and what it points to stays whole, whether the
// link lies inside the folder or is the folder itself.
TEST(Files, RemovalTakesLinksAwayAndNeverWhatTheyPointTo) {
  const std::string base = JoinPath(TempFolder(), "files-links-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::error_code ec;
  fs::remove_all(base, ec);
  const std::string outside = JoinPath(base, "outside"), keep = JoinPath(outside, "keep.txt");
  const std::string deep = JoinPath(JoinPath(outside, "sub"), "deep.txt");
  fs::create_directories(JoinPath(outside, "sub"));
  for (const auto& f : {keep, deep}) std::ofstream(f) << "fica";
  const std::string tree = JoinPath(base, "tree"), inner = JoinPath(tree, "inner");
  fs::create_directories(inner);
  std::ofstream(JoinPath(inner, "own.txt")) << "sai";

  auto inside = testlinks::MakeLinks(outside, keep, inner);
  if (inside.links.empty()) GTEST_SKIP() << inside.lacking;
  if (!inside.lacking.empty()) std::cout << "[  NOTE    ] " << inside.lacking << "\n";
  ASSERT_TRUE(RemoveAllChecked(tree)) << tree;
  EXPECT_FALSE(fs::exists(tree)) << tree;

  // Each link as the folder asked for.
  const std::string roots = JoinPath(base, "roots");
  fs::create_directories(roots);
  auto asRoot = testlinks::MakeLinks(outside, keep, roots);
  for (const auto& link : asRoot.links) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(RemoveAllChecked(link));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link, ec))) << "o link ficou";
  }
  for (const auto& f : {keep, deep}) {
    std::ifstream in(f);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "fica") << f << " foi apagado através de um link";
  }
  fs::remove_all(base, ec);
}

}  // namespace
}  // namespace platform
