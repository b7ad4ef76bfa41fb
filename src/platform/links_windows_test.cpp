/*
 * Makes, inside a test folder, a junction plus folder and file symbolic links to given targets,
 * keeping those the system reports as reparse points and naming the rest in `lacking`. The
 * junction is built by hand: an empty folder is made, opened as a reparse point, and given
 * mount-point reparse data assembled from the target.
 */
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "platform/links_test.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

namespace platform::testlinks {
namespace {

// The reparse data of a junction (a mount point), as the file system takes it: the target as
// "\??\<path>" and as shown, one after the other with their closing zeros.
std::vector<BYTE> MountPointData(const std::wstring& target) {
  const std::wstring substitute = L"\\??\\" + target;
  const USHORT subBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  const USHORT printBytes = static_cast<USHORT>(target.size() * sizeof(wchar_t));
  // Both names end with a zero wchar_t that their lengths leave out; for the target C:\t (4 chars)
  // the substitute has 8 chars, so 16 + 2 + 8 + 2 = 28 bytes.
  const USHORT pathBytes = static_cast<USHORT>(subBytes + sizeof(wchar_t) + printBytes + sizeof(wchar_t));
  // Adds the four offset and length fields that follow the 8-byte header of tag, length and a zero
  // reserved field; here 8 + 28 = 36, so the buffer is 44 bytes.
  const USHORT dataLength = static_cast<USHORT>(4 * sizeof(USHORT) + pathBytes);
  std::vector<BYTE> out(8 + dataLength, 0);
  auto put16 = [&](size_t at, USHORT v) { std::memcpy(out.data() + at, &v, sizeof v); };
  DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(out.data(), &tag, sizeof tag);
  put16(4, dataLength);
  put16(8, 0);                                                     // substitute name offset
  put16(10, subBytes);                                             // substitute name length
  put16(12, static_cast<USHORT>(subBytes + sizeof(wchar_t)));      // print name offset
  put16(14, printBytes);                                           // print name length
  std::memcpy(out.data() + 16, substitute.data(), subBytes);
  std::memcpy(out.data() + 16 + subBytes + sizeof(wchar_t), target.data(), printBytes);
  return out;
}

bool MakeJunction(const std::wstring& target, const std::wstring& link) {
  // A junction starts as an empty folder; the reparse data then turns that folder into the link.
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool ok = false;
  if (h != INVALID_HANDLE_VALUE) {
    auto data = MountPointData(target);
    DWORD n = 0;
    ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0, &n,
                         nullptr) != FALSE;
    CloseHandle(h);
  }
  // On failure the empty folder is removed, so nothing is left under the link's name.
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok;
}

// Is a link only when the system reports it as one; anything else made under its name goes.
bool IsLinkOrGone(const std::wstring& link) {
  DWORD a = GetFileAttributesW(link.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(link.c_str());
    else DeleteFileW(link.c_str());
  }
  return false;
}

}  // namespace

Made MakeLinks(const std::string& folderTarget, const std::string& fileTarget, const std::string& where) {
  Made m;
  struct Kind {
    const char* name;
    bool made;
  };
  const std::wstring folder = Widen(folderTarget), file = Widen(fileTarget);
  const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const std::string junction = JoinPath(where, "junction");
  const std::string folderLink = JoinPath(where, "folder-link");
  const std::string fileLink = JoinPath(where, "file-link");
  // Each kind is made and then checked; it counts as made only when the result on disk is a
  // reparse point, otherwise its name is cleared and it is listed as lacking.
  const Kind kinds[] = {
      {"junction", MakeJunction(folder, Widen(junction)) && IsLinkOrGone(Widen(junction))},
      {"folder-link", CreateSymbolicLinkW(Widen(folderLink).c_str(), folder.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged) &&
                          IsLinkOrGone(Widen(folderLink))},
      {"file-link", CreateSymbolicLinkW(Widen(fileLink).c_str(), file.c_str(), unprivileged) && IsLinkOrGone(Widen(fileLink))},
  };
  for (const auto& k : kinds) {
    if (k.made) {
      m.links.push_back(JoinPath(where, k.name));
    } else {
      // Joins the missing kinds with commas, e.g. "junction, file-link".
      m.lacking += std::string(m.lacking.empty() ? "" : ", ") + k.name;
    }
  }
  if (!m.lacking.empty()) m.lacking = "este sistema não fez: " + m.lacking;
  return m;
}

}  // namespace platform::testlinks
