#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <array>

#include "platform/file_ops.h"

namespace platform {
namespace {

// What lets a holder change the file's bytes or who may: writing or appending, deleting it (and
// putting another in its place), rewriting its access list or its owner.
constexpr ACCESS_MASK kChanges =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// The system, the administrators and TrustedInstaller (the owner of what Windows itself installs).
class Admins {
 public:
  Admins() {
    DWORD size = SECURITY_MAX_SID_SIZE;
    ok_ = CreateWellKnownSid(WinLocalSystemSid, nullptr, system_.data(), &size) != FALSE;
    size = SECURITY_MAX_SID_SIZE;
    ok_ = ok_ && CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_.data(), &size) != FALSE;
    ok_ = ok_ && ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer_);
  }
  ~Admins() {
    if (installer_ != nullptr) LocalFree(installer_);
  }
  Admins(const Admins&) = delete;
  Admins& operator=(const Admins&) = delete;

  bool Ready() const { return ok_; }
  bool Has(PSID sid) const {
    return sid != nullptr && IsValidSid(sid) &&
           (EqualSid(sid, const_cast<BYTE*>(system_.data())) || EqualSid(sid, const_cast<BYTE*>(admins_.data())) ||
            EqualSid(sid, installer_));
  }

 private:
  std::array<BYTE, SECURITY_MAX_SID_SIZE> system_{}, admins_{};
  PSID installer_ = nullptr;
  bool ok_ = false;
};

// No entry that applies to the file itself lets anyone but the administrators change it. An entry
// of a kind not read here counts against, as does an empty list (no list at all: everyone).
bool OnlyAdminsAllowedChanges(PACL dacl, const Admins& admins) {
  if (dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kChanges) != 0 && !admins.Has(&allowed->SidStart)) return false;
  }
  return true;
}

}  // namespace

std::error_code File::OnlyAdminsCanChange(bool& yes) const {
  yes = false;
  Admins admins;
  if (!admins.Ready()) return {static_cast<int>(GetLastError()), std::system_category()};
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetSecurityInfo(reinterpret_cast<HANDLE>(handle_), SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return {static_cast<int>(rc), std::system_category()};
  // The owner may always rewrite the access list, so it must be one of them too.
  yes = admins.Has(owner) && OnlyAdminsAllowedChanges(dacl, admins);
  LocalFree(sd);
  return {};
}

}  // namespace platform
