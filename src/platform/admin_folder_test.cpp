// The data root's folder rules, the same table against the Windows implementation (under wine where
// it can) and the Linux stand-in: a folder made closed from the start, who owns a folder found at the
// path, what tells one folder from another, and what the protection takes away below a folder that
// is kept. Wine keeps no owners (every file reads back as its user's, so even the folder made for the
// administrators does): the case of a folder of another user runs on Linux only, and under wine a
// folder made or protected for the administrators is not seen as theirs.

#include "platform/admin_folder.h"

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/links_test.h"
#include "support/account_folder.h"
#include "support/process.h"
#include "support/wine.h"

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

// Whom a folder made or protected for the administrators reads back as: theirs, except where this
// system keeps no owners (wine) or this process cannot give a folder to root (Linux, not root).
FolderOwner AdminsFolderReadsAs() {
#ifdef _WIN32
  if (testsupport::UnderWine()) {
    std::cout << "[  NOTE    ] o wine não guarda donos: a pasta dos administradores lê-se como do usuário\n";
    return FolderOwner::kOther;
  }
#else
  if (::geteuid() != 0) {
    std::cout << "[  NOTE    ] só o root faz uma pasta do root: a pasta feita lê-se como do usuário\n";
    return FolderOwner::kOther;
  }
#endif
  return FolderOwner::kAdmins;
}

TEST(AdminFolder, MadeClosedAndOwnersTable) {
  testsupport::TempDir tmp;
  const std::string made = tmp / "Quillora";
  EXPECT_EQ(OwnerOfFolder(made), FolderOwner::kNone);
  auto first = MakeAdminOnlyFolder(made);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(*first);
  EXPECT_EQ(OwnerOfFolder(made), AdminsFolderReadsAs());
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

#ifndef _WIN32
// Who `OwnerOfFolder` says has a folder that a process of the unprivileged account 1000 made, asked
// by that same process: the account that runs an install is not the administrators.
FolderOwner OwnerSeenByAccount1000(const std::string& parent) {
  if (::chmod(parent.c_str(), 0777) != 0) return FolderOwner::kNone;
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string path = parent + "/Quillora";
    if (::setgid(1000) != 0 || ::setuid(1000) != 0 || ::mkdir(path.c_str(), 0755) != 0) ::_exit(100);
    ::_exit(static_cast<int>(OwnerOfFolder(path)));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 100)
    return FolderOwner::kNone;
  return static_cast<FolderOwner>(WEXITSTATUS(status));
}
#endif

// A folder of the account that runs the install, which its programs without the administrators'
// rights could have made before the install, holding what they wanted the service to read: it is
// not the administrators' own.
TEST(AdminFolder, AFolderOfTheInstallingAccountIsNotTheAdministrators) {
  testsupport::TempDir tmp;
  const std::string mine = tmp / "Quillora";
  if (auto why = testsupport::MakeFolderOfThisAccount(mine); why.empty()) {
    EXPECT_EQ(OwnerOfFolder(mine), FolderOwner::kOther);
  } else {
#ifdef _WIN32
    FAIL() << why;
#else
    // Root is the administrators here: the account is played by a process of another user.
    std::cout << "[  NOTE    ] " << why << "; a conta 1000 faz a pasta e pergunta\n";
    ::chmod(tmp.path().c_str(), 0755);
    fs::create_directories(tmp / "shared");
    EXPECT_EQ(OwnerSeenByAccount1000(tmp / "shared"), FolderOwner::kOther);
#endif
  }
}

// What tells folders apart: the same folder keeps its identity while it lives, as what it holds
// changes; another folder, a link, a file or nothing have none of its.
TEST(AdminFolder, IdentityOfAFolder) {
  testsupport::TempDir tmp;
  const std::string a = tmp / "a", b = tmp / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  const std::string id = FolderIdentity(a);
  ASSERT_FALSE(id.empty());
  testsupport::WriteFile(a + "/.env", "AGENT_PORT=8080\n");
  fs::create_directories(a + "/data");
  EXPECT_EQ(FolderIdentity(a), id);
  EXPECT_NE(FolderIdentity(b), id);
  EXPECT_FALSE(FolderIdentity(b).empty());
  EXPECT_EQ(FolderIdentity(tmp / "missing"), "");
  EXPECT_EQ(FolderIdentity(a + "/.env"), "");
  auto links = testlinks::MakeLinks(a, a + "/.env", b);
  if (!links.lacking.empty()) std::cout << "[  NOTE    ] " << links.lacking << "\n";
  for (const auto& link : links.links) EXPECT_NE(FolderIdentity(link), id) << link << ": a link is not the folder";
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
  EXPECT_EQ(OwnerOfFolder(root), AdminsFolderReadsAs());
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
