// Who may change a file, on the Linux stand-in: root stands for the administrators, and a mode
// that lets a group or everyone write lets someone else change it. Judged on the very file read.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "support/process.h"

namespace platform {
namespace {

TEST(OnlyAdminsCanChange, OwnerAndModeOfTheFileRead) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool adminOnly;
  } cases[] = {
      {"root, 0644", 0, 0644, true},
      {"root, 0600", 0, 0600, true},
      {"root, group may write", 0, 0664, false},
      {"root, everyone may write", 0, 0646, false},
      {"a user's", 1000, 0644, false},
      {"a user's, read-only", 1000, 0400, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    testsupport::WriteFile(path, "X=1\n");
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    File f;
    ASSERT_FALSE(f.OpenRead(path)) << c.name;
    bool yes = !c.adminOnly;
    EXPECT_FALSE(f.OnlyAdminsCanChange(yes)) << c.name;
    EXPECT_EQ(yes, c.adminOnly) << c.name;
  }
  // Through a link a user made, the file it reaches is the one judged.
  const std::string link = dir / "link";
  std::filesystem::create_symlink(dir / "root, 0644", link);
  ASSERT_EQ(::lchown(link.c_str(), 1000, 1000), 0);
  File f;
  ASSERT_FALSE(f.OpenRead(link));
  bool yes = false;
  EXPECT_FALSE(f.OnlyAdminsCanChange(yes));
  EXPECT_TRUE(yes);
}

}  // namespace
}  // namespace platform
