#include "platform/file_ops.h"

#include <windows.h>

#include "platform/wide_windows.h"

namespace platform {
namespace {

// "The create operation stopped after reaching a symbolic link."
constexpr DWORD kStoppedOnSymlink = 681;
// The most one ReadFile or WriteFile call is asked to move.
constexpr size_t kChunk = size_t{1} << 30;

std::error_code Code(DWORD e) { return {static_cast<int>(e), std::system_category()}; }
std::error_code LastError() { return Code(GetLastError()); }

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

DWORD Chunk(size_t left) { return static_cast<DWORD>(left > kChunk ? kChunk : left); }

// Opens `path`; with Links::kRefuse a link (any reparse point) at the path itself is opened as
// such and refused, never followed.
std::error_code Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, Links links, HANDLE& out) {
  const bool check = links == Links::kRefuse;
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (check ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // Reading the attributes back needs that right, which writing alone does not carry.
  if (check) access |= FILE_READ_ATTRIBUTES;
  HANDLE h = CreateFileW(Widen(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  if (check) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
      auto ec = LastError();
      CloseHandle(h);
      return ec;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      CloseHandle(h);
      return Code(kStoppedOnSymlink);
    }
  }
  out = h;
  return {};
}

}  // namespace

std::error_code File::OpenRead(const std::string& path, Links links) {
  Close();
  HANDLE h = nullptr;
  if (auto ec = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, links, h))
    return ec;
  handle_ = reinterpret_cast<intptr_t>(h);
  return {};
}

std::error_code File::OpenWrite(const std::string& path, IfExists ifExists, FileAccess, Links links) {
  Close();
  // An existing file is opened as it is and cut only once it is known not to be a link.
  DWORD disposition = ifExists == IfExists::kFail ? CREATE_NEW : OPEN_ALWAYS;
  HANDLE h = nullptr;
  if (auto ec = Open(path, GENERIC_WRITE, 0, disposition, links, h)) return ec;
  handle_ = reinterpret_cast<intptr_t>(h);
  if (ifExists == IfExists::kTruncate && !SetEndOfFile(h)) {
    auto ec = LastError();
    Close();
    return ec;
  }
  return {};
}

std::error_code File::OpenAppend(const std::string& path) {
  Close();
  HANDLE h = nullptr;
  if (auto ec = Open(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS,
                     Links::kFollow, h))
    return ec;
  handle_ = reinterpret_cast<intptr_t>(h);
  return {};
}

std::error_code File::Size(int64_t& size) const {
  LARGE_INTEGER s{};
  if (!GetFileSizeEx(H(handle_), &s)) return LastError();
  size = static_cast<int64_t>(s.QuadPart);
  return {};
}

std::error_code File::Read(char* buf, size_t size, size_t& got) {
  DWORD n = 0;
  got = 0;
  if (!::ReadFile(H(handle_), buf, Chunk(size), &n, nullptr)) return LastError();
  got = n;
  return {};
}

std::error_code File::Write(std::string_view bytes, size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(H(handle_), bytes.data() + written, Chunk(bytes.size() - written), &n, nullptr)) return LastError();
    written += n;
  }
  return {};
}

std::error_code File::Sync() {
  if (!FlushFileBuffers(H(handle_))) return LastError();
  return {};
}

std::error_code File::Close() {
  if (handle_ == kNone) return {};
  BOOL ok = CloseHandle(H(handle_));
  handle_ = kNone;
  if (!ok) return LastError();
  return {};
}

std::error_code RenameReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return LastError();
  return {};
}

std::error_code RemoveFile(const std::string& path) {
  if (!DeleteFileW(Widen(path).c_str())) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return Code(e);
  }
  return {};
}

void OpenFolderToReaders(const std::string&) {}

// The folder's inherited access already keeps other users out (the data root admits
// administrators and the system only); a missing file is made so callers see the same state.
std::error_code KeepToOwner(const std::string& path, bool create) {
  if (!create) return {};
  HANDLE h = nullptr;
  if (auto ec = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS,
                     Links::kRefuse, h))
    return ec;
  CloseHandle(h);
  return {};
}

std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists; a link is moved itself.
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) return LastError();
  return {};
}

std::error_code FileLock::OpenFile(const std::string& path, intptr_t& handle) {
  HANDLE h = nullptr;
  if (auto ec = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     OPEN_ALWAYS, Links::kRefuse, h))
    return ec;
  handle = reinterpret_cast<intptr_t>(h);
  return {};
}

std::error_code FileLock::TryTake(intptr_t handle, bool& taken) {
  taken = false;
  // The whole range a file can have, exclusive; held by another, the call fails at once.
  OVERLAPPED at{};
  if (LockFileEx(H(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
    taken = true;
    return {};
  }
  DWORD e = GetLastError();
  if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return {};
  return Code(e);
}

void FileLock::CloseFile(intptr_t handle) { CloseHandle(H(handle)); }

}  // namespace platform
