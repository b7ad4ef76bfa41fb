// The data root's folder rules, the same table against the Windows implementation (under wine where
// it can) and the Linux stand-in: a folder made closed from the start, who owns a folder found at the
// path, and what the protection takes away below a folder that is kept. Wine keeps no owners (every
// file reads back as its user's), so the case of a folder of another user runs on Linux only.

#include "platform/admin_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/links_test.h"
#include "support/process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Gives `path` to a user other than this process's, where this system can show it; why not, else.
std::string GiveToAnotherUser(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return "um dono de outro usuário precisa de uma segunda conta do Windows (e o wine não guarda donos)";
#else
  if (::geteuid() != 0) return "só o root dá uma pasta a outro usuário";
  if (::lchown(path.c_str(), 1000, 1000) != 0) return "chown falhou";
  return "";
#endif
}

TEST(AdminFolder, MadeClosedAndOwnersTable) {
  testsupport::TempDir tmp;
  const std::string made = tmp / "Quillora";
  EXPECT_EQ(OwnerOfFolder(made), FolderOwner::kNone);
  auto first = MakeAdminOnlyFolder(made);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(*first);
  EXPECT_EQ(OwnerOfFolder(made), FolderOwner::kAdmins);
  auto again = MakeAdminOnlyFolder(made);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "a folder already there is not made again";
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 0u);
  }
#endif
  EXPECT_FALSE(MakeAdminOnlyFolder(tmp / "missing/parent/Quillora"));

  testsupport::WriteFile(tmp / "a-file", "x");
  EXPECT_EQ(OwnerOfFolder(tmp / "a-file"), FolderOwner::kOther);
  EXPECT_FALSE(*MakeAdminOnlyFolder(tmp / "a-file"));

  fs::create_directories(tmp / "links");
  auto links = testlinks::MakeLinks(made, tmp / "a-file", tmp / "links");
  if (!links.lacking.empty()) std::cout << "[  NOTE    ] " << links.lacking << "\n";
  for (const auto& link : links.links) {
    EXPECT_EQ(OwnerOfFolder(link), FolderOwner::kOther) << link << ": a link is never the folder itself";
    EXPECT_FALSE(*MakeAdminOnlyFolder(link)) << link;
  }

  fs::create_directories(tmp / "users");
  if (auto why = GiveToAnotherUser(tmp / "users"); !why.empty()) {
    std::cout << "[  SKIPPED ] a folder of another user: " << why << "\n";
  } else {
    EXPECT_EQ(OwnerOfFolder(tmp / "users"), FolderOwner::kOther);
  }
}

// Below a folder that is kept, the protection removes links and files with several names, and
// never what they lead to; what else was inside stays.
TEST(AdminFolder, ProtectionTakesAwayWhatLeadsElsewhere) {
  testsupport::TempDir tmp;
  const std::string root = tmp / "Quillora", outside = tmp / "user";
  fs::create_directories(root + "/data");
  fs::create_directories(outside + "/stash");
  testsupport::WriteFile(outside + "/stash/keep.txt", "fica");
  testsupport::WriteFile(outside + "/shared.db", "fica");
  testsupport::WriteFile(root + "/data/quillora_agent.db", "own");
  testsupport::WriteFile(root + "/.env", "AGENT_PORT=8080\n");
  std::error_code ec;
  fs::create_hard_link(outside + "/shared.db", root + "/data/hard.db", ec);
  if (ec) std::cout << "[  NOTE    ] no hard link here: " << ec.message() << "\n";
  auto links = testlinks::MakeLinks(outside + "/stash", outside + "/shared.db", root + "/data");
  if (!links.lacking.empty()) std::cout << "[  NOTE    ] " << links.lacking << "\n";
#ifndef _WIN32
  const bool otherUser = GiveToAnotherUser(root).empty();
  if (otherUser) (void)GiveToAnotherUser(root + "/.env");
#endif

  auto st = ProtectAdminOnly(root);
  ASSERT_TRUE(st) << st.error().Text();
  for (const auto& link : links.links) EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
  EXPECT_FALSE(fs::exists(root + "/data/hard.db"));
  EXPECT_EQ(testsupport::ReadFile(root + "/data/quillora_agent.db"), "own");
  EXPECT_EQ(testsupport::ReadFile(root + "/.env"), "AGENT_PORT=8080\n");
  EXPECT_EQ(testsupport::ReadFile(outside + "/stash/keep.txt"), "fica");
  EXPECT_EQ(testsupport::ReadFile(outside + "/shared.db"), "fica");
  EXPECT_EQ(OwnerOfFolder(root), FolderOwner::kAdmins);
#ifndef _WIN32
  // The stand-in's owner rule: root owns the folder and what is in it, and only root opens it.
  struct stat s {};
  ASSERT_EQ(::stat(root.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0700u);
  if (otherUser) {
    EXPECT_EQ(s.st_uid, 0u);
    ASSERT_EQ(::lstat((root + "/.env").c_str(), &s), 0);
    EXPECT_EQ(s.st_uid, 0u);
  }
#endif
}

}  // namespace
}  // namespace platform
