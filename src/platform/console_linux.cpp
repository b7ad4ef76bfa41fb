/*
 * Standard streams on Linux: a stream is a console when its descriptor is a terminal, and text
 * goes out as raw bytes through repeated write calls.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

int Fd(StdStream s) { return s == StdStream::kOut ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

bool IsConsole(StdStream s) { return ::isatty(Fd(s)) == 1; }

bool WriteStd(StdStream s, std::string_view utf8) {
  // Text still in stdout's C buffer goes out first, so it keeps its place ahead of these bytes.
  if (s == StdStream::kOut) std::fflush(stdout);
  while (!utf8.empty()) {
    ssize_t n = ::write(Fd(s), utf8.data(), utf8.size());
    // An interrupted write is retried, and a short write continues with the remaining bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    utf8.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A terminal here takes UTF-8 as it is.
void UseConsoleText() {}

}  // namespace platform
