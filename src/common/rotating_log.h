#pragma once
// A size-capped log file with one older generation: when a write would take the live file past
// its limit, the live file becomes "<path>.1" (replacing an older one) and a new live file starts.
// A single write larger than the limit still goes whole into a fresh file. When the new file
// cannot be opened, writes are dropped silently until the process restarts.
//
// Thread-safety: every method may be called from any thread; each write lands whole, and rotation
// is atomic with respect to writes.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/file_ops.h"

namespace spdlog::sinks {
class sink;
}

namespace common {

class RotatingLog {
 public:
  // Creates the folder (with its parents, 0755) and opens the live file for appending (0640).
  static Result<std::shared_ptr<RotatingLog>> Open(const std::string& path, int64_t max);
  ~RotatingLog();
  RotatingLog(const RotatingLog&) = delete;
  RotatingLog& operator=(const RotatingLog&) = delete;

  // Bytes taken (all of them when they were dropped), or the write's error.
  Result<size_t> Write(std::string_view bytes);
  Status Close();
  int64_t Size() const;

  // A logger sink writing every line into this file.
  static std::shared_ptr<spdlog::sinks::sink> Sink(std::shared_ptr<RotatingLog> log);

 private:
  RotatingLog(std::string path, int64_t max) : path_(std::move(path)), max_(max) {}
  Status OpenLocked();

  mutable std::mutex mu_;
  const std::string path_;
  const int64_t max_;
  platform::AppendFile file_;  // guarded by mu_; closed after a failed reopen or after Close
  int64_t size_ = 0;           // guarded by mu_
};

}  // namespace common
