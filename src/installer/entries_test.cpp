// What an uninstall deletes in a user's profile, against this system's own folders (the Windows
// build runs it under wine): the kiosk browser's profile folder goes whole, what lies beside it
// stays, and a link on the way (made where this system lets the test make one) stops the removal.

#include "installer/entries.h"

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "installer/paths.h"
#include "support/process.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

// Writes `content` at `path`, making the folders on the way.
void Plant(const std::string& path, const std::string& content) {
  fs::create_directories(FsPath(path).parent_path());
  testsupport::WriteFile(path, content);
}

TEST(ProfileRemovals, TheKioskBrowsersProfileGoesWholeAndNeverThroughALink) {
  testsupport::TempDir tmp;
  const std::string ana = tmp / "Users/ana", local = ana + "/AppData/Local/Quillora";
  Plant(local + "/kiosk-browser/Default/Cookies", "cookies do quiosque");
  Plant(local + "/kiosk-browser/Local State", "{}");
  Plant(local + "/beside.txt", "fica");
  ASSERT_EQ(testsupport::ReadFile(local + "/kiosk-browser/Default/Cookies"), "cookies do quiosque");
  RemoveKioskBrowserProfile(ana);
  EXPECT_FALSE(fs::exists(FsPath(local + "/kiosk-browser")));
  EXPECT_EQ(testsupport::ReadFile(local + "/beside.txt"), "fica");
  RemoveKioskBrowserProfile(ana);  // nothing there: nothing happens
  RemoveKioskBrowserProfile(tmp / "Users/nobody");

  // A user's AppData/Local/Quillora that is a link to a folder of others.
  const std::string bia = tmp / "Users/bia", elsewhere = tmp / "others/Quillora";
  Plant(elsewhere + "/kiosk-browser/keep.txt", "de outro");
  fs::create_directories(FsPath(bia + "/AppData/Local"));
  std::error_code ec;
  fs::create_directory_symlink(FsPath(elsewhere), FsPath(bia + "/AppData/Local/Quillora"), ec);
  if (ec) {
    std::cout << "[  NOTE    ] sem link de pasta aqui: " << ec.message() << "\n";
    return;
  }
  RemoveKioskBrowserProfile(bia);
  EXPECT_EQ(testsupport::ReadFile(elsewhere + "/kiosk-browser/keep.txt"), "de outro") << "a remoção seguiu o link";
}

}  // namespace
}  // namespace installer
