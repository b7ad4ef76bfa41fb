#include "platform/file_ops.h"

#include <windows.h>

#include "platform/wide_windows.h"

namespace platform {
namespace {

std::error_code LastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

std::error_code RenameReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return LastError();
  return {};
}

std::error_code WritePrivateFile(const std::string& path, std::string_view bytes) {
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  std::error_code ec;
  size_t done = 0;
  while (!ec && done < bytes.size()) {
    DWORD chunk = bytes.size() - done > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size() - done);
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) ec = LastError();
    done += n;
  }
  if (!ec && !FlushFileBuffers(h)) ec = LastError();
  CloseHandle(h);
  return ec;
}

std::error_code RemoveFile(const std::string& path) {
  if (!DeleteFileW(Widen(path).c_str())) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return {static_cast<int>(e), std::system_category()};
  }
  return {};
}

void OpenFolderToReaders(const std::string&) {}

std::error_code AppendFile::Open(const std::string& path) {
  Close();
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  LARGE_INTEGER size{};
  size_ = GetFileSizeEx(h, &size) ? static_cast<int64_t>(size.QuadPart) : 0;
  handle_ = reinterpret_cast<intptr_t>(h);
  return {};
}

std::error_code AppendFile::Write(std::string_view bytes, size_t& written) {
  written = 0;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (written < bytes.size()) {
    DWORD chunk = bytes.size() - written > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size() - written);
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + written, chunk, &n, nullptr)) return LastError();
    written += n;
  }
  return {};
}

std::error_code AppendFile::Close() {
  if (handle_ == kNone) return {};
  BOOL ok = CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
  if (!ok) return LastError();
  return {};
}

}  // namespace platform
