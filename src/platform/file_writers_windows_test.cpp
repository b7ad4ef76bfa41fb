// Who may change a file, as Windows stores it: the owner and the access list of the open file.
// Under wine only a file the test made itself can be judged (see the skip).
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "platform/wide_windows.h"
#include "support/process.h"
#include "support/wine.h"

namespace platform {
namespace {

struct Sid {
  BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
  explicit Sid(WELL_KNOWN_SID_TYPE t) {
    DWORD size = sizeof bytes;
    CreateWellKnownSid(t, nullptr, bytes, &size);
  }
  PSID get() { return bytes; }
};

bool Judge(const std::string& path) {
  File f;
  EXPECT_FALSE(f.OpenRead(path)) << path;
  bool yes = false;
  EXPECT_FALSE(f.OnlyAdminsCanChange(yes)) << path;
  return yes;
}

// Owned by the administrators, with a protected list of full control for the system and the
// administrators, plus `extra` when given.
void Lock(const std::string& path, PSID extra, DWORD extraMask) {
  Sid system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid);
  BYTE aclBytes[512];
  auto* acl = reinterpret_cast<PACL>(aclBytes);
  InitializeAcl(acl, sizeof aclBytes, ACL_REVISION);
  AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, system.get());
  AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, admins.get());
  if (extra != nullptr) AddAccessAllowedAce(acl, ACL_REVISION, extraMask, extra);
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(Widen(path).c_str()), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  admins.get(), nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(OnlyAdminsCanChange, OwnerAndAccessListOfTheFileRead) {
  testsupport::TempDir dir;
  const std::string mine = dir / "mine.env";
  testsupport::WriteFile(mine, "X=1\n");
  EXPECT_FALSE(Judge(mine)) << "a file this user made is this user's";
  if (testsupport::UnderWine()) {
    GTEST_SKIP() << "wine (8.0) keeps no security descriptor for files: it reads back an owner and list made "
                    "from the Unix mode bits";
  }
  Sid users(WinBuiltinUsersSid);
  struct Case {
    const char* name;
    PSID extra;
    DWORD mask;
    bool adminOnly;
  } cases[] = {
      {"the administrators' alone", nullptr, 0, true},
      {"users may read", users.get(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, true},
      {"users may write", users.get(), FILE_GENERIC_READ | FILE_WRITE_DATA, false},
      {"users may append", users.get(), FILE_APPEND_DATA, false},
      {"users may change the list", users.get(), WRITE_DAC, false},
      {"users may delete it", users.get(), DELETE, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir / (std::string(c.name) + ".env");
    testsupport::WriteFile(path, "X=1\n");
    Lock(path, c.extra, c.mask);
    EXPECT_EQ(Judge(path), c.adminOnly) << c.name;
  }
}

}  // namespace
}  // namespace platform
