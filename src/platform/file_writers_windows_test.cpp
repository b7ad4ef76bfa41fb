// Who may change a file, as Windows stores it: the owner and the access list of the open file.
// Under wine only a file the test made itself can be judged (see the skip).
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "platform/wide_windows.h"
#include "support/process.h"
#include "support/wine.h"

namespace platform {
namespace {

bool Judge(const std::string& path) {
  File f;
  EXPECT_FALSE(f.OpenRead(path)) << path;
  bool yes = false;
  EXPECT_FALSE(f.OnlyAdminsCanChange(yes)) << path;
  return yes;
}

// Gives `path` the owner and protected access list written in `sddl`.
void Secure(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
  BOOL ok = SetFileSecurityW(Widen(path).c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                       PROTECTED_DACL_SECURITY_INFORMATION, sd);
  LocalFree(sd);
  ASSERT_TRUE(ok) << GetLastError();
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
  struct Case {
    const char* name;
    const wchar_t* sddl;
    bool adminOnly;
  } cases[] = {
      {"the administrators' alone", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)", true},
      {"users may read", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)", true},
      {"users may write", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FW;;;BU)", false},
      {"users may append", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x4;;;BU)", false},
      {"users may change the list", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;WD;;;BU)", false},
      {"users may delete it", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;SD;;;BU)", false},
      {"everyone may do anything", L"O:BAD:P(A;;FA;;;WD)", false},
  };
  for (const auto& c : cases) {
    const std::string path = dir / (std::string(c.name) + ".env");
    testsupport::WriteFile(path, "X=1\n");
    Secure(path, c.sddl);
    EXPECT_EQ(Judge(path), c.adminOnly) << c.name;
  }
}

}  // namespace
}  // namespace platform
