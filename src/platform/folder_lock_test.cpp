// One process per folder, the same table against the Windows implementation (under wine) and the
// Linux one: a second hold is refused while the first lives, a lock file left by an earlier run
// holds nothing, and a folder that is not there is no "in use".

#include "platform/folder_lock.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderLock, OneHoldAtATime) {
  testsupport::TempDir tmp;
  const std::string dir = tmp / "dados";
  fs::create_directories(dir);

  auto first = LockFolder(dir);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(fs::exists(fs::path(dir) / kFolderLockName));

  // Held: every further hold is refused as "in use", and the first keeps it.
  for (int i = 0; i < 2; ++i) {
    auto second = LockFolder(dir);
    ASSERT_FALSE(second) << "segunda posse " << i;
    EXPECT_TRUE(common::Is(second.error(), ErrFolderInUse)) << second.error().Text();
  }

  // Let go: the file stays, and holds nothing by itself.
  first->reset();
  EXPECT_TRUE(fs::exists(fs::path(dir) / kFolderLockName));
  auto again = LockFolder(dir);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(LockFolder(dir));
}

TEST(FolderLock, OtherFoldersAreFreeAndAMissingOneIsNotInUse) {
  testsupport::TempDir tmp;
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  auto a = LockFolder(tmp / "a");
  ASSERT_TRUE(a) << a.error().Text();
  auto b = LockFolder(tmp / "b");
  EXPECT_TRUE(b) << b.error().Text();

  auto missing = LockFolder(tmp / "nao-existe");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(common::Is(missing.error(), ErrFolderInUse)) << missing.error().Text();
  EXPECT_NE(missing.error().Text().find(kFolderLockName), std::string::npos) << missing.error().Text();
}

}  // namespace
}  // namespace platform
