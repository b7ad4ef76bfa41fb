#pragma once
// The few file operations whose rules differ between the systems, for code below the platform
// area (the common area's log) and above it: opening, reading and writing a file, replacing a
// file by a rename, a private file flushed to disk, a file written only at its end, and a lock
// held on a file.
//
// Failures are plain std::error_code values (system error numbers), since this sits below the
// areas' error type.
//
// Thread-safety: the functions may be called from any thread; a `File`, `AppendFile` or
// `FileLock` by one at a time.

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Who may use a file that `File::OpenWrite` creates. Linux: the mode (also given to a file that
// was there already). Windows: the file takes its folder's inherited access either way.
enum class FileAccess {
  kOwner,    // read and write by its owner only (0600)
  kProgram,  // a program every local user may run (0755)
};
// What `File::OpenWrite` does with a file already at the path.
enum class IfExists { kTruncate, kFail };
// Whether opening follows a link at the path's last part or fails on it (the file must be the
// one named, not one a link points to).
enum class Links { kFollow, kRefuse };

// One open file. Closed by the destructor.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading; others may read, write, rename or delete it meanwhile.
  std::error_code OpenRead(const std::string& path, Links links = Links::kFollow);
  // Opens a file for writing, created with `access`; nobody else may open it until it is closed
  // (Windows).
  std::error_code OpenWrite(const std::string& path, IfExists ifExists, FileAccess access, Links links = Links::kFollow);
  // Opens a file for writing at its end, created when missing (Linux: mode 0640). Others may read
  // it, and rename or delete it, while it is open.
  std::error_code OpenAppend(const std::string& path);
  bool IsOpen() const { return handle_ != kNone; }
  // The file's current size in bytes.
  std::error_code Size(int64_t& size) const;
  // Reads at most `size` bytes into `buf`; `got` is 0 at the end of the file.
  std::error_code Read(char* buf, size_t size, size_t& got);
  // Writes all of `bytes`; on failure `written` says how much reached the file.
  std::error_code Write(std::string_view bytes, size_t& written);
  std::error_code Write(std::string_view bytes);
  // Flushes what was written to the disk.
  std::error_code Sync();
  // Whether only the system and the administrators can change the open file, so that what it
  // says may be taken as theirs. Linux: owned by root and writable by no group or other user.
  // Windows: owned by the system, the administrators or TrustedInstaller, and no entry of its
  // access list lets anyone else write to it, delete it or change its access.
  std::error_code OnlyAdminsCanChange(bool& yes) const;
  std::error_code Close();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;  // a descriptor on Linux, a HANDLE on Windows
};

// Reads a file whole, or its first `limit` bytes.
std::error_code ReadWholeFile(const std::string& path, std::string& out, Links links = Links::kFollow,
                              size_t limit = std::numeric_limits<size_t>::max());
// Copies the bytes of `from` into `to`, created or truncated with `access`.
std::error_code CopyFileContents(const std::string& from, const std::string& to, FileAccess access);

// Renames `from` onto `to`, replacing a file already there in one step (Windows refuses a plain
// rename onto an existing file: MoveFileExW with MOVEFILE_REPLACE_EXISTING).
std::error_code RenameReplacing(const std::string& from, const std::string& to);
// Renames `from` (a file, a folder, or a link itself, never what it points to) to `to`, failing when
// anything is at `to` already (Linux: an empty folder there too, which a plain rename would replace).
std::error_code RenameNoReplace(const std::string& from, const std::string& to);
// Creates or truncates `path` readable and writable by its owner only (Linux: mode 0600; Windows:
// the folder's inherited access), never through a link at `path`, writes `bytes` and flushes them
// to the disk.
std::error_code WritePrivateFile(const std::string& path, std::string_view bytes);
// Removes a file; a missing one is no error.
std::error_code RemoveFile(const std::string& path);
// Lets every local user read a folder (Linux: mode 0755; Windows keeps the inherited access).
void OpenFolderToReaders(const std::string& dir);
// Lets only its owner read and write the file at `path`, never through a link (Linux: mode 0600,
// set on a file already there too; Windows keeps the folder's inherited access). With `create` a
// missing file is made empty; without it a missing file is no error.
std::error_code KeepToOwner(const std::string& path, bool create);

// A file opened for appending (see `File::OpenAppend`) that remembers its size at opening.
class AppendFile {
 public:
  std::error_code Open(const std::string& path);
  bool IsOpen() const { return file_.IsOpen(); }
  // The file's size when it was opened.
  int64_t SizeAtOpen() const { return size_; }
  // Writes all of `bytes` at the end; on failure `written` says how much reached the file.
  std::error_code Write(std::string_view bytes, size_t& written) { return file_.Write(bytes, written); }
  std::error_code Close() { return file_.Close(); }

 private:
  File file_;
  int64_t size_ = 0;
};

// An exclusive lock on a file (created when missing, owner only; a link at the path is refused, never
// followed), held from `Lock` until `Unlock` or the destructor. A second holder, in this process or
// another, waits in `Lock` until the first lets go, at most `limit`, and then gets
// std::errc::timed_out; the system lets go when the holder's process ends.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Unlock(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  std::error_code Lock(const std::string& path, std::chrono::milliseconds limit);
  void Unlock();

 private:
  static constexpr intptr_t kNone = -1;
  // The system's part: opening the lock file, one attempt at the lock that never waits, closing.
  static std::error_code OpenFile(const std::string& path, intptr_t& handle);
  static std::error_code TryTake(intptr_t handle, bool& taken);
  static void CloseFile(intptr_t handle);
  intptr_t handle_ = kNone;
};

}  // namespace platform
