#include "common/env.h"
#include "platform/environment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "platform/fs_path.h"

namespace common {
namespace {

TEST(DotEnv, RulesOfTheFormat) {
  auto dir = std::filesystem::temp_directory_path() / ("dotenv-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / ".env").string();
  {
    std::ofstream out(path);
    out << "# comentário\n"
           "  QT_PORT  =  \"9090\"  \r\n"
           "QT_MIXED='abc\"\n"
           "QT_NOEQ\n"
           "QT_SET=arquivo\n"
           "QT_EMPTY=do-arquivo\n"
           "QT_INNER=a=b\n"
           "#QT_COMMENTED=1\n"
           "export QT_EXPORT=1\n";
  }
  platform::SetEnv("QT_SET", "ambiente");
  platform::SetEnv("QT_EMPTY", "");
  platform::UnsetEnv("QT_NOEQ");
  DotEnvApplied applied = LoadDotEnv(path);
  // What the file set, for the caller to weigh by who may change it.
  EXPECT_EQ(applied.keys, (std::vector<std::string>{"QT_PORT", "QT_MIXED", "QT_EMPTY", "QT_INNER", "export QT_EXPORT"}));
  EXPECT_EQ(EnvRaw("QT_PORT"), "9090");
  EXPECT_EQ(EnvRaw("QT_MIXED"), "abc");
  EXPECT_EQ(platform::GetEnv("QT_NOEQ"), std::nullopt);
  EXPECT_EQ(EnvRaw("QT_SET"), "ambiente");
  EXPECT_EQ(EnvRaw("QT_EMPTY"), "do-arquivo");  // an empty variable counts as unset
  EXPECT_EQ(EnvRaw("QT_INNER"), "a=b");
  EXPECT_EQ(platform::GetEnv("QT_COMMENTED"), std::nullopt);
  EXPECT_EQ(EnvRaw("export QT_EXPORT"), "1");  // no export prefix: the key keeps it
  DotEnvApplied absent = LoadDotEnv((dir / "absent.env").string());  // silently skipped
  EXPECT_TRUE(absent.keys.empty());
  EXPECT_FALSE(absent.adminOnly);
  std::filesystem::remove_all(dir);
}

// A file in a folder whose name has letters outside ASCII (beside a program in
// "C:\Users\João\Downloads") is read.
TEST(DotEnv, FileInAFolderWithAccentsInItsName) {
  auto base = std::filesystem::temp_directory_path() / ("dotenv-accents-" + std::to_string(::getpid()));
  const std::string dir = platform::PathText(base) + "/João/Downloads";
  std::filesystem::create_directories(platform::FsPath(dir));
  ASSERT_FALSE(platform::WritePrivateFile(dir + "/.env", "QT_ACCENTS=lido\n"));
  platform::UnsetEnv("QT_ACCENTS");
  LoadDotEnv(dir + "/.env");
  EXPECT_EQ(EnvRaw("QT_ACCENTS"), "lido");
  platform::UnsetEnv("QT_ACCENTS");
  std::filesystem::remove_all(base);
}

TEST(DotEnv, EnvOrTrims) {
  platform::SetEnv("QT_TRIM", "  v  ");
  EXPECT_EQ(EnvOr("QT_TRIM", "d"), "v");
  platform::SetEnv("QT_TRIM", "   ");
  EXPECT_EQ(EnvOr("QT_TRIM", "d"), "d");
  platform::UnsetEnv("QT_TRIM");
  EXPECT_EQ(EnvOr("QT_TRIM", "d"), "d");
}

}  // namespace
}  // namespace common
