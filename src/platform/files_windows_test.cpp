// The data root's protection as Windows stores it, read back with the system's own calls: a folder
// that a user made beforehand (owning it, open to everyone, with a file planted inside that has an
// entry of its own) ends up owned by the administrators with a protected list of two entries, and
// what was inside keeps only what it inherits. Opening it as another user is not tried: that needs
// a second account. Under wine only the calls' success is checked (see the skip).

#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/wide_windows.h"
#include "support/process.h"
#include "support/wine.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Sid {
  BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
  explicit Sid(WELL_KNOWN_SID_TYPE t) {
    DWORD size = sizeof bytes;
    CreateWellKnownSid(t, nullptr, bytes, &size);
  }
  PSID get() { return bytes; }
};

struct Entry {
  std::string who;  // "system", "admins" or "other"
  DWORD mask = 0;
  BYTE flags = 0;
  bool operator==(const Entry&) const = default;
};

struct Read {
  bool ok = false;
  bool ownerIsAdmins = false;
  bool isProtected = false;
  std::vector<Entry> entries;
};

Read ReadBack(const std::string& path) {
  Sid system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  Read r;
  if (GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return r;
  r.ok = true;
  r.ownerIsAdmins = owner != nullptr && EqualSid(owner, admins.get());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) r.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      r.entries.push_back({"other", 0, header->AceFlags});
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    std::string who = EqualSid(sid, system.get()) ? "system" : EqualSid(sid, admins.get()) ? "admins" : "other";
    r.entries.push_back({who, allowed->Mask, header->AceFlags});
  }
  LocalFree(sd);
  return r;
}

// Gives `path` a protected list with one entry of full control for everyone, as a user could.
void OpenToEveryone(const std::string& path) {
  Sid everyone(WinWorldSid);
  BYTE aclBytes[256];
  auto* acl = reinterpret_cast<PACL>(aclBytes);
  InitializeAcl(acl, sizeof aclBytes, ACL_REVISION);
  AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, everyone.get());
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(Widen(path).c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                  nullptr),
            static_cast<DWORD>(ERROR_SUCCESS))
      << path;
}

TEST(FilesWindows, DataRootClosedToAllButSystemAndAdministrators) {
  testsupport::TempDir tmp;
  const std::string root = tmp / "QuilloraTotem";
  fs::create_directories(root + "/logs");
  testsupport::WriteFile(root + "/planted.db", "x");
  testsupport::WriteFile(root + "/logs/agent.log", "y");
  OpenToEveryone(root);
  OpenToEveryone(root + "/planted.db");
  if (!testsupport::UnderWine()) {
    ASSERT_EQ(ReadBack(root + "/planted.db").entries.size(), 1u) << "the planted file's own entry";
  }

  auto st = ProtectAdminOnly(root);
  ASSERT_TRUE(st) << st.error().Text();
  // Not a folder, or none: refused.
  EXPECT_FALSE(ProtectAdminOnly(root + "/planted.db"));
  EXPECT_FALSE(ProtectAdminOnly(tmp / "missing"));
  if (testsupport::UnderWine()) {
    GTEST_SKIP() << "wine (8.0) keeps no security descriptor for files: it maps an access list onto the Unix "
                    "mode bits and reads back an owner and list made from those";
  }

  const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  auto r = ReadBack(root);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.ownerIsAdmins);
  EXPECT_TRUE(r.isProtected) << "entries of the parent would still reach it";
  EXPECT_EQ(r.entries, (std::vector<Entry>{{"system", FILE_ALL_ACCESS, inherit}, {"admins", FILE_ALL_ACCESS, inherit}}));

  // What was inside: the administrators' entries, inherited, and nothing of its own.
  for (const char* inside : {"/planted.db", "/logs", "/logs/agent.log"}) {
    auto c = ReadBack(root + inside);
    ASSERT_TRUE(c.ok) << inside;
    EXPECT_TRUE(c.ownerIsAdmins) << inside;
    EXPECT_FALSE(c.isProtected) << inside;
    for (const auto& e : c.entries) {
      EXPECT_NE(e.flags & INHERITED_ACE, 0) << inside << ": an entry of its own for " << e.who;
      EXPECT_NE(e.who, "other") << inside;
    }
    EXPECT_EQ(c.entries.size(), 2u) << inside;
  }
}

}  // namespace
}  // namespace platform
