#pragma once
// The few file operations whose rules differ between the systems, for code below the platform
// area (the common area's log) and above it: replacing a file by a rename, a private file flushed
// to disk, and a file written only at its end.
//
// Failures are plain std::error_code values (system error numbers), since this sits below the
// areas' error type.
//
// Thread-safety: the functions may be called from any thread; an `AppendFile` by one at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Renames `from` onto `to`, replacing a file already there in one step (Windows refuses a plain
// rename onto an existing file: MoveFileExW with MOVEFILE_REPLACE_EXISTING).
std::error_code RenameReplacing(const std::string& from, const std::string& to);
// Creates or truncates `path` readable and writable by its owner only (Linux: mode 0600; Windows:
// the folder's inherited access), writes `bytes` and flushes them to the disk.
std::error_code WritePrivateFile(const std::string& path, std::string_view bytes);
// Removes a file; a missing one is no error.
std::error_code RemoveFile(const std::string& path);
// Lets every local user read a folder (Linux: mode 0755; Windows keeps the inherited access).
void OpenFolderToReaders(const std::string& dir);

// A file opened for appending, created when missing (Linux: mode 0640). Others may read it, and
// rename or delete it, while it is open. Closed by the destructor.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  std::error_code Open(const std::string& path);
  bool IsOpen() const { return handle_ != kNone; }
  // The file's size when it was opened.
  int64_t SizeAtOpen() const { return size_; }
  // Writes all of `bytes` at the end; on failure `written` says how much reached the file.
  std::error_code Write(std::string_view bytes, size_t& written);
  std::error_code Close();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;  // a descriptor on Linux, a HANDLE on Windows
  int64_t size_ = 0;
};

}  // namespace platform
