// The data root before and after its use, against this system's own folders: the Windows build runs
// it under wine, the Linux build against the stand-in's owner rule (root). Wine keeps no owners, so
// a root of another user is shown on Linux only; a file or a link where the root belongs (both never
// the administrators' folder) shows the same path on every system.

#include "installer/data_root.h"

#include <filesystem>
#include <functional>
#include <iostream>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "installer/paths.h"
#include "platform/admin_folder.h"
#include "support/process.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

// The folders beside `root` that hold a root put aside.
std::vector<std::string> SetAside(const std::string& root) {
  std::vector<std::string> out;
  const auto name = FsPath(root).filename().string() + ".posta-de-lado-";
  for (const auto& e : fs::directory_iterator(FsPath(root).parent_path())) {
    if (e.path().filename().string().rfind(name, 0) == 0) out.push_back(PathText(e.path()));
  }
  return out;
}

TEST(DataRoot, MadeKeptOrPutAside) {
  testsupport::TempDir tmp;
  const std::string root = tmp / "ProgramData/Quillora";
  // Missing, with its parent missing too: made, closed.
  auto made = PrepareDataRoot(root);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(*made, "");
  EXPECT_EQ(platform::OwnerOfFolder(root), platform::FolderOwner::kAdmins);
  // The administrators' own: kept with what it holds.
  testsupport::WriteFile(root + "/.env", "AGENT_PORT=8080\n");
  auto kept = PrepareDataRoot(root);
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(*kept, "");
  EXPECT_EQ(testsupport::ReadFile(root + "/.env"), "AGENT_PORT=8080\n");
  EXPECT_TRUE(SetAside(root).empty());
  fs::remove_all(FsPath(root));

  // Not a folder of the administrators: put aside whole and unread, a new root made.
  struct Case {
    const char* name;
    std::function<std::string()> plant;  // "" when planted, else why this system cannot
  } cases[] = {
      {"a file", [&] { testsupport::WriteFile(root, "AGENT_PORT=9191\n"); return std::string(); }},
      {"a folder of another user", [&]() -> std::string {
#ifdef _WIN32
         return "um dono de outro usuário precisa de uma segunda conta do Windows (e o wine não guarda donos)";
#else
         if (::geteuid() != 0) return "só o root dá uma pasta a outro usuário";
         fs::create_directories(root);
         testsupport::WriteFile(root + "/.env", "AGENT_PORT=9191\n");
         return ::lchown(root.c_str(), 1000, 1000) == 0 ? "" : "chown falhou";
#endif
       }},
  };
  for (const auto& c : cases) {
    if (auto why = c.plant(); !why.empty()) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << why << "\n";
      continue;
    }
    auto moved = PrepareDataRoot(root);
    ASSERT_TRUE(moved) << c.name << ": " << moved.error().Text();
    auto aside = SetAside(root);
    ASSERT_EQ(aside.size(), 1u) << c.name;
    // Beside the root, under its name and the date.
    const std::string suffix = PathText(FsPath(aside[0]).filename()).substr(std::string("Quillora").size());
    EXPECT_EQ(*moved, "A pasta " + root + " não era do sistema nem dos administradores: foi posta de lado, sem ser lida, como " +
                          root + suffix + ", e uma nova foi criada.")
        << c.name;
    EXPECT_EQ(platform::OwnerOfFolder(root), platform::FolderOwner::kAdmins) << c.name;
    EXPECT_TRUE(fs::is_empty(FsPath(root))) << c.name;
    fs::remove_all(FsPath(root));
    fs::remove_all(FsPath(aside[0]));
  }
}

// Deleting the data while the install lock is held leaves nothing of the root: Windows keeps an
// open file, and so its folder, until the file is closed.
TEST(DataRoot, RemovedWholeWithTheLocksFile) {
  testsupport::TempDir tmp;
  const std::string root = tmp / "Quillora";
  ASSERT_TRUE(PrepareDataRoot(root));
  InstallLock lock;
  ASSERT_TRUE(lock.Take(root, std::chrono::seconds(5)));
  fs::create_directories(FsPath(root + "/data"));
  testsupport::WriteFile(root + "/data/quillora_agent.db", "db");
  auto st = RemoveDataRoot(root, lock);
  EXPECT_TRUE(st) << st.error().Text();
  EXPECT_FALSE(fs::exists(FsPath(root)));
  // The lock was let go: another install takes it at once.
  ASSERT_TRUE(PrepareDataRoot(root));
  InstallLock next;
  EXPECT_TRUE(next.Take(root, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace installer
