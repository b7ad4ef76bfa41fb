#include <windows.h>

#include <vector>

#include "platform/entry_handle_windows.h"
#include "platform/remove_within.h"
#include "platform/wide_windows.h"
#include "platform/win_code.h"
#include "platform/win_error_windows.h"

namespace platform {
namespace {

// Folders on the way, and what is removed, are held without FILE_SHARE_DELETE: while held, none can
// be renamed, deleted or replaced by another, and a folder that holds the next one is not empty, so
// it cannot become a junction. (The system keeps the share mode only of an open that asks for data
// or delete access, hence FILE_LIST_DIRECTORY for the folders on the way.)
constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// What is removed is also listed through its own handle when it is a folder.
constexpr DWORD kRemoveAccess = kDeleteAccess | FILE_LIST_DIRECTORY;

bool Missing(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

common::Status Stopped(const std::wstring& path) {
  return common::Fail(CodeError(kErrStoppedOnLink, Narrow(path) + " é um link: nada foi apagado através dele"));
}

common::Status Failed(DWORD e, const std::wstring& path) {
  return common::Fail(ApiError(e, "não foi possível apagar " + Narrow(path)));
}

// Whether `path` (a resolved path) is `dir` or lies inside it, ignoring case.
bool LiesUnder(const std::wstring& path, const std::wstring& dir) {
  if (dir.empty() || path.size() <= dir.size() || path[dir.size()] != L'\\') return false;
  return CompareStringOrdinal(path.c_str(), static_cast<int>(dir.size()), dir.c_str(), static_cast<int>(dir.size()), TRUE) ==
         CSTR_EQUAL;
}

// Deletes the entry open as `h` (with kRemoveAccess) at `path` (attributes `attrs`): a folder that is
// no link after what is inside, each entry by a handle of its own, links removed themselves and never entered. The first
// failure, after removing all it could.
DWORD RemoveOpen(HANDLE h, const std::wstring& path, DWORD attrs, std::wstring& failed) {
  DWORD first = ERROR_SUCCESS;
  auto note = [&](DWORD e, const std::wstring& where) {
    if (first == ERROR_SUCCESS && e != ERROR_SUCCESS) {
      first = e;
      failed = where;
    }
  };
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Listed through `h` itself, which holds the folder: the names are those inside it.
    alignas(8) BYTE buf[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(h, kind, buf, sizeof buf)) {
      kind = FileIdBothDirectoryInfo;
      for (auto* e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buf);;
           e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<BYTE*>(e) + e->NextEntryOffset)) {
        std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          const std::wstring inner = path + L"\\" + name;
          OwnedHandle child = OpenEntry(inner, kRemoveAccess, kHoldShare);
          DWORD childAttrs = 0;
          if (!child) {
            if (!Missing(GetLastError())) note(GetLastError(), inner);
          } else if (!EntryAttributes(child.get(), childAttrs)) {
            note(GetLastError(), inner);
          } else {
            std::wstring innerFailed;
            DWORD err = RemoveOpen(child.get(), inner, childAttrs, innerFailed);
            note(err, innerFailed);
          }
        }
        if (e->NextEntryOffset == 0) break;
      }
    }
    if (DWORD e = GetLastError(); e != ERROR_NO_MORE_FILES && e != ERROR_FILE_NOT_FOUND) note(e, path);
  }
  note(DeleteByHandle(h, attrs), path);
  return first;
}

}  // namespace

common::Status RemoveWithin(const std::string& base, std::string_view rel) {
  auto parts = PartsWithin(rel);
  if (!parts) return common::Fail(parts.error());
  std::wstring path = Widen(base);
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();

  // Opens the entry at `path` as itself, with its attributes; when that fails the walk ends with
  // `ended` (nothing there is no error).
  common::Status ended;
  auto open = [&](DWORD access, OwnedHandle& h, DWORD& attrs) {
    h = OpenEntry(path, access, kHoldShare);
    if (!h) {
      DWORD e = GetLastError();
      if (!Missing(e)) ended = Failed(e, path);
      return false;
    }
    if (!EntryAttributes(h.get(), attrs)) {
      ended = Failed(GetLastError(), path);
      return false;
    }
    return true;
  };
  // The way in: `base` and every folder down to the entry's, each opened as itself and held.
  std::vector<OwnedHandle> held;
  for (size_t i = 0; i < parts->size(); ++i) {
    if (i > 0) path += L"\\" + Widen((*parts)[i - 1]);
    OwnedHandle h;
    DWORD attrs = 0;
    if (!open(FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY, h, attrs)) return ended;
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return Stopped(path);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    held.push_back(std::move(h));
  }
  path += L"\\" + Widen(parts->back());
  OwnedHandle entry;
  DWORD attrs = 0;
  if (!open(kRemoveAccess, entry, attrs)) return ended;
  // The entry reached is the one under `base` that was asked for.
  if (!LiesUnder(FinalPath(entry.get()), FinalPath(held.front().get()))) {
    return common::Fail(CodeError(kErrAccessDenied, Narrow(path) + " não fica dentro de " + base));
  }
  std::wstring failed;
  if (DWORD e = RemoveOpen(entry.get(), path, attrs, failed); e != ERROR_SUCCESS) return Failed(e, failed);
  return {};
}

}  // namespace platform
