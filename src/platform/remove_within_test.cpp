// Removal inside a folder its owner may change under an administrator's feet, run the same against
// the Windows implementation (under wine where it can) and the Linux stand-in. Links are made with
// what the system has (Linux: symbolic links; Windows: a junction and symbolic links); where it has
// none (wine makes no junctions, nor symbolic links without the right), the link cases are skipped
// and the test says so.

#include "platform/remove_within.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "platform/links_test.h"
#include "platform/system.h"
#include "platform/win_code.h"
#include "support/process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class RemoveWithinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_ / "profile";
    outside_ = tmp_ / "outside";
    fs::create_directories(base_);
    fs::create_directories(outside_ + "/victim");
    testsupport::WriteFile(outside_ + "/victim/Quillora Totem.url", "fica");
    testsupport::WriteFile(outside_ + "/file.txt", "fica");
  }
  // What lies outside the profile is whole.
  void ExpectOutsideWhole(const std::string& context) {
    EXPECT_EQ(testsupport::ReadFile(outside_ + "/victim/Quillora Totem.url"), "fica") << context;
    EXPECT_EQ(testsupport::ReadFile(outside_ + "/file.txt"), "fica") << context;
  }
  // Links of every kind this system makes, in `where` (created), to the outside folder and file.
  testlinks::Made Links(const std::string& where) {
    fs::create_directories(where);
    auto made = testlinks::MakeLinks(outside_ + "/victim", outside_ + "/file.txt", where);
    if (!made.lacking.empty()) std::cout << "[  NOTE    ] " << made.lacking << "\n";
    return made;
  }
  // `path` (inside the profile) relative to it, as written: links on the way are not resolved.
  std::string Rel(const std::string& path) const { return path.substr(base_.size() + 1); }

  testsupport::TempDir tmp_;
  std::string base_, outside_;
};

TEST_F(RemoveWithinTest, PlainEntriesTable) {
  fs::create_directories(base_ + "/Desktop");
  testsupport::WriteFile(base_ + "/Desktop/Quillora Totem.url", "sai");
  testsupport::WriteFile(base_ + "/Desktop/other.txt", "fica");
  fs::create_directories(base_ + "/AppData/Roaming/Menu/Quillora Totem/sub");
  testsupport::WriteFile(base_ + "/AppData/Roaming/Menu/Quillora Totem/sub/a.url", "sai");
  testsupport::WriteFile(base_ + "/AppData/Roaming/Menu/Quillora Totem/b.lnk", "sai");
  testsupport::WriteFile(base_ + "/AppData/Roaming/Menu/Quillora Totem/read-only.txt", "sai");
  fs::permissions(base_ + "/AppData/Roaming/Menu/Quillora Totem/read-only.txt", fs::perms::owner_read);
  testsupport::WriteFile(base_ + "/a-file", "fica");
  struct Case {
    const char* name;
    const char* rel;
    bool ok;
    const char* gone;  // "" when nothing goes
  } cases[] = {
      {"a file", "Desktop/Quillora Totem.url", true, "Desktop/Quillora Totem.url"},
      {"a folder with everything in it, written with backslashes", "AppData\\Roaming\\Menu\\Quillora Totem", true,
       "AppData/Roaming/Menu/Quillora Totem"},
      {"nothing at the path", "Nothing/There", true, ""},
      {"a file on the way", "a-file/inner", true, ""},
      {"a way out of the folder", "../outside/victim", false, ""},
      {"an empty path", "./", false, ""},
  };
  for (const auto& c : cases) {
    auto st = RemoveWithin(base_, c.rel);
    EXPECT_EQ(st.has_value(), c.ok) << c.name << (st ? "" : ": " + st.error().Text());
    if (*c.gone) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(base_ + "/" + c.gone))) << c.name;
    }
  }
  EXPECT_EQ(testsupport::ReadFile(base_ + "/Desktop/other.txt"), "fica");
  EXPECT_TRUE(fs::is_directory(base_ + "/AppData/Roaming/Menu"));
  EXPECT_EQ(testsupport::ReadFile(base_ + "/a-file"), "fica");
  ExpectOutsideWhole("plain");
}

// A link on the way stops the walk, with nothing removed; a link that is the entry asked for goes
// itself; links inside a folder that goes are removed, never entered; a base that is a link
// removes nothing.
TEST_F(RemoveWithinTest, LinksAreNeverFollowed) {
  auto onTheWay = Links(base_ + "/way");
  if (onTheWay.links.empty()) GTEST_SKIP() << onTheWay.lacking;
  for (const auto& link : onTheWay.links) {
    auto st = RemoveWithin(base_, Rel(link) + "/Quillora Totem.url");
    ASSERT_FALSE(st) << link;
    EXPECT_EQ(CodeOf(st.error()), kErrStoppedOnLink) << link << ": " << st.error().Text();
    ExpectOutsideWhole(link);
    EXPECT_TRUE(fs::exists(fs::symlink_status(link))) << link << " stays";
  }

  auto asEntry = Links(base_ + "/entries");
  for (const auto& link : asEntry.links) {
    ASSERT_TRUE(RemoveWithin(base_, Rel(link))) << link;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
    ExpectOutsideWhole(link);
  }

  fs::create_directories(base_ + "/tree/inner");
  testsupport::WriteFile(base_ + "/tree/inner/own.txt", "sai");
  Links(base_ + "/tree/inner");
  ASSERT_TRUE(RemoveWithin(base_, "tree"));
  EXPECT_FALSE(fs::exists(base_ + "/tree"));
  ExpectOutsideWhole("tree");

  auto asBase = Links(tmp_ / "bases");
  for (const auto& link : asBase.links) {
    auto st = RemoveWithin(link, "Quillora Totem.url");
    ASSERT_FALSE(st) << link;
    EXPECT_EQ(CodeOf(st.error()), kErrStoppedOnLink) << link;
    ExpectOutsideWhole(link);
  }
}

}  // namespace
}  // namespace platform
