/*
 * Opens one file-system entry as itself and acts on it only through that handle. OpenEntry opens
 * it without following a reparse point, EntryAttributes reads its attributes, DeleteByHandle takes
 * those attributes to mark it for deletion, and FinalPath resolves the path it has now.
 */
#include "platform/entry_handle_windows.h"

#include <vector>

namespace platform {

OwnedHandle OpenEntry(const std::wstring& path, DWORD access, DWORD share) {
  return OwnedHandle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool EntryAttributes(HANDLE h, DWORD& attrs) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  attrs = tag.FileAttributes;
  return true;
}

DWORD DeleteByHandle(HANDLE h, DWORD attrs) {
  // A read-only entry refuses deletion; it goes all the same, as the folder it is in does.
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};
    // Zero in FILE_BASIC_INFO means leave the attributes unchanged, so an entry whose only
    // attribute was read-only gets FILE_ATTRIBUTE_NORMAL instead.
    basic.FileAttributes = (attrs & ~FILE_ATTRIBUTE_READONLY) != 0 ? attrs & ~FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) return GetLastError();
  return ERROR_SUCCESS;
}

std::wstring FinalPath(HANDLE h) {
  // The first call returns the size needed, and the second fills the buffer; a larger result means
  // the path grew in between, so it is treated as unknown.
  DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return {};
  std::vector<wchar_t> buf(n + 1);
  DWORD got = GetFinalPathNameByHandleW(h, buf.data(), n + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got == 0 || got > n) return {};
  return std::wstring(buf.data(), got);
}

}  // namespace platform
