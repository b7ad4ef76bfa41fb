/*
 * Builds the system-independent file operations on File's primitives and FileLock's OpenFile,
 * TryTake and CloseFile. Each stops at the first error and returns it, and the File destructor
 * closes what an early return leaves open.
 */
#include "platform/file_ops.h"

#include <algorithm>
#include <thread>

// What the file operations are made of on every system; the system calls live in the
// file_ops_<system>.cpp files.

namespace platform {

std::error_code File::Write(std::string_view bytes) {
  size_t written = 0;
  return Write(bytes, written);
}

std::error_code ReadWholeFile(const std::string& path, std::string& out, Links links, size_t limit) {
  out.clear();
  File f;
  if (auto ec = f.OpenRead(path, links)) return ec;
  char buf[1 << 16];
  // Each read asks for at most what remains below limit, so out never exceeds it; with limit 100,
  // one read of 100 bytes ends the loop.
  while (out.size() < limit) {
    size_t got = 0;
    if (auto ec = f.Read(buf, std::min(sizeof buf, limit - out.size()), got)) return ec;
    if (got == 0) break;
    out.append(buf, got);
  }
  return f.Close();
}

std::error_code CopyFileContents(const std::string& from, const std::string& to, FileAccess access) {
  File in, out;
  if (auto ec = in.OpenRead(from)) return ec;
  if (auto ec = out.OpenWrite(to, IfExists::kTruncate, access)) return ec;
  char buf[1 << 16];
  while (true) {
    size_t got = 0;
    if (auto ec = in.Read(buf, sizeof buf, got)) return ec;
    if (got == 0) break;
    if (auto ec = out.Write(std::string_view(buf, got))) return ec;
  }
  return out.Close();
}

std::error_code WritePrivateFile(const std::string& path, std::string_view bytes) {
  File f;
  if (auto ec = f.OpenWrite(path, IfExists::kTruncate, FileAccess::kOwner, Links::kRefuse)) return ec;
  if (auto ec = f.Write(bytes)) return ec;
  // Flushing comes before Close, so success is reported only once the bytes are on disk.
  if (auto ec = f.Sync()) return ec;
  return f.Close();
}

std::error_code AppendFile::Open(const std::string& path) {
  size_ = 0;
  if (auto ec = file_.OpenAppend(path)) return ec;
  // A size that cannot be read is no error; SizeAtOpen then reports 0.
  if (file_.Size(size_)) size_ = 0;
  return {};
}

std::error_code FileLock::Lock(const std::string& path, std::chrono::milliseconds limit) {
  // How often a waiting holder tries again: the lock guards installs, which take seconds.
  constexpr std::chrono::milliseconds kRetry{100};
  // Letting go of a lock held already keeps a second Lock from leaking its handle.
  Unlock();
  intptr_t h = kNone;
  if (auto ec = OpenFile(path, h)) return ec;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    bool taken = false;
    if (auto ec = TryTake(h, taken)) {
      CloseFile(h);
      return ec;
    }
    if (taken) {
      handle_ = h;
      return {};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      CloseFile(h);
      return std::make_error_code(std::errc::timed_out);
    }
    // Sleeps 100 ms or the time left, whichever is shorter; with a limit of 250 ms, attempts fall
    // at about 0, 100, 200 and 250 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetry, deadline - now));
  }
}

void FileLock::Unlock() {
  if (handle_ == kNone) return;
  CloseFile(handle_);  // closing lets go of the lock
  handle_ = kNone;
}

}  // namespace platform
