// The data root before and after its use, against this system's own folders: the Windows build runs
// it under wine, the Linux build against the stand-in's owner rule (root). Wine keeps no owners (every
// folder reads back as the running user's), so there the install's own root is known by the identity
// it kept, and a root of another user is shown on Linux only. A root of the account running the
// install is shown on Windows (the Linux tests run as root, the administrators' own account); a
// file where the root belongs shows the same path on every system.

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

#include "common/env.h"
#include "installer/paths.h"
#include "platform/admin_folder.h"
#include "support/account_folder.h"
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

// The machine's registry of the stand-in in the test's own folder (Windows: the machine's own).
class OwnRegistry {
 public:
  explicit OwnRegistry(const std::string& dir) : was_(common::EnvOr("QUILLORA_SIM_ROOT", "")) {
    fs::create_directories(FsPath(dir));
#ifndef _WIN32
    ::setenv("QUILLORA_SIM_ROOT", dir.c_str(), 1);
#else
    (void)dir;
#endif
  }
  ~OwnRegistry() {
#ifndef _WIN32
    if (was_.empty()) ::unsetenv("QUILLORA_SIM_ROOT");
    else ::setenv("QUILLORA_SIM_ROOT", was_.c_str(), 1);
#endif
  }

 private:
  std::string was_;
};

// Removed as an uninstall that deletes the data removes it, so no later folder is taken for it.
void RemoveAsUninstall(const std::string& root) {
  InstallLock none;
  ASSERT_TRUE(RemoveDataRoot(root, none));
}

TEST(DataRoot, MadeKeptOrPutAside) {
  testsupport::TempDir tmp;
  OwnRegistry registry(tmp / "machine");
  const std::string root = tmp / "ProgramData/Quillora";
  // Missing, with its parent missing too: made, closed.
  auto made = PrepareDataRoot(root);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(*made, "");
  // The administrators' own (the one the install made): kept with what it holds, again and again.
  testsupport::WriteFile(root + "/.env", "AGENT_PORT=8080\n");
  for (int again = 0; again < 2; ++again) {
    auto kept = PrepareDataRoot(root);
    ASSERT_TRUE(kept) << kept.error().Text();
    EXPECT_EQ(*kept, "");
  }
  EXPECT_EQ(testsupport::ReadFile(root + "/.env"), "AGENT_PORT=8080\n");
  EXPECT_TRUE(SetAside(root).empty());
  RemoveAsUninstall(root);

  // Not a folder of the administrators: put aside whole and unread, a new root made.
  struct Case {
    const char* name;
    std::function<std::string()> plant;  // "" when planted, else why this system cannot
  } cases[] = {
      {"a file", [&] { testsupport::WriteFile(root, "AGENT_PORT=9191\n"); return std::string(); }},
      {"a folder of the account running the install", [&] {
         auto why = testsupport::MakeFolderOfThisAccount(root);
         if (why.empty()) testsupport::WriteFile(root + "/.env", "CENTRAL_API_URL=http://127.0.0.1:3000\n");
         return why;
       }},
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
      std::cout << "[  NOTE    ] este sistema não mostra " << c.name << ": " << why << "\n";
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
    EXPECT_TRUE(fs::is_empty(FsPath(root))) << c.name;
    // The new root is the install's own: the next install keeps it.
    auto next = PrepareDataRoot(root);
    ASSERT_TRUE(next) << c.name << ": " << next.error().Text();
    EXPECT_EQ(*next, "") << c.name;
    EXPECT_EQ(SetAside(root).size(), 1u) << c.name;
    RemoveAsUninstall(root);
    fs::remove_all(FsPath(aside[0]));
  }
}

// Deleting the data while the install lock is held leaves nothing of the root: Windows keeps an
// open file, and so its folder, until the file is closed.
TEST(DataRoot, RemovedWholeWithTheLocksFile) {
  testsupport::TempDir tmp;
  OwnRegistry registry(tmp / "machine");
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
