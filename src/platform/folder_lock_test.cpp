// One process per folder, the same table against the Windows implementation (under wine) and the
// Linux one: a second hold is refused while the first lives, in this process or another, a lock
// file left by an earlier run holds nothing, a killed holder lets go, and a folder that is not
// there is no "in use".

#include "platform/folder_lock.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/contract_rig_test.h"
#include "platform/processes.h"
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

// Another process: refused while this one holds the folder; while it holds the folder, refused
// here; and a holder that is killed lets the folder go with its end.
TEST(FolderLock, AnotherProcessIsRefusedAndAKilledHolderLetsGo) {
  testsupport::TempDir tmp;
  const std::string dir = tmp / "dados";
  fs::create_directories(dir);
  const std::string child = contract::ChildProgram();
  {
    auto mine = LockFolder(dir);
    ASSERT_TRUE(mine) << mine.error().Text();
    auto other = RunCaptured(child, {"lock-folder", dir, "0"}, std::chrono::seconds(60));
    ASSERT_TRUE(other) << other.error().Text();
    EXPECT_TRUE(other->out.starts_with("in-use")) << other->out;
  }
  auto free = RunCaptured(child, {"lock-folder", dir, "0"}, std::chrono::seconds(60));
  ASSERT_TRUE(free) << free.error().Text();
  EXPECT_TRUE(free->out.starts_with("held")) << free->out;

  const std::string said = tmp / "filho.txt";
  auto pid = SpawnDetached(child, {"lock-folder", dir, "120000"}, DetachedOptions{.outputPath = said});
  ASSERT_TRUE(pid) << pid.error().Text();
  ASSERT_TRUE(contract::WaitUntil([&] { return testsupport::ReadFile(said).starts_with("held"); },
                                  std::chrono::seconds(60)))
      << testsupport::ReadFile(said);
  auto refused = LockFolder(dir);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(common::Is(refused.error(), ErrFolderInUse)) << refused.error().Text();
  KillTree(*pid);
  EXPECT_TRUE(contract::WaitUntil([&] { return LockFolder(dir).has_value(); }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace platform
