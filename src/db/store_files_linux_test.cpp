// The store's files and who may read them: a mode is a Linux matter (on Windows the files take the data
// folder's inherited access).
#include <gtest/gtest.h>

#include <filesystem>

#include "db/store.h"
#include "support/process.h"

namespace db {
namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

// The file holds the agent key and the cloud token: its log and shared-memory files as well as the
// database are its owner's alone, for a new file and for one an older run left readable to all.
TEST(LocalStore, TheFilesAreReadableByTheirOwnerOnly) {
  for (bool older : {false, true}) {
    TempDir dir;
    auto path = dir / "agent.db";
    if (older) {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        testsupport::WriteFile(path + suffix, "");
        fs::permissions(path + suffix, fs::perms(0644));
      }
    }
    auto s = InitLocalDB(path);
    ASSERT_TRUE(s) << s.error().Text();
    ASSERT_TRUE((*s)->SaveConfig("token", "segredo-da-nuvem"));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      ASSERT_TRUE(fs::exists(path + suffix)) << suffix;
      EXPECT_EQ(fs::status(path + suffix).permissions(), fs::perms(0600)) << suffix << " older=" << older;
    }
  }
}

}  // namespace
}  // namespace db
