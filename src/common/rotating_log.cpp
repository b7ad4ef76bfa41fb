#include "common/rotating_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <spdlog/sinks/base_sink.h>

namespace common {
namespace {

class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileSink(std::shared_ptr<RotatingLog> log) : log_(std::move(log)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    (void)log_->Write(std::string_view(buf.data(), buf.size()));
  }
  void flush_() override {}

 private:
  std::shared_ptr<RotatingLog> log_;
};

}  // namespace

Result<std::shared_ptr<RotatingLog>> RotatingLog::Open(const std::string& path, int64_t max) {
  std::error_code ec;
  auto dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return Fail(Error::Wrap(ErrnoError(ec.value()), "não foi possível criar " + dir.string()));
    ::chmod(dir.c_str(), 0755);
  }
  std::shared_ptr<RotatingLog> log(new RotatingLog(path, max));
  std::lock_guard<std::mutex> lock(log->mu_);
  if (auto st = log->OpenLocked(); !st) return Fail(st.error());
  return log;
}

RotatingLog::~RotatingLog() { (void)Close(); }

Status RotatingLog::OpenLocked() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return Fail(Error::Wrap(ErrnoError(errno), "não foi possível abrir " + path_));
  struct stat st {};
  size_ = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  fd_ = fd;
  return {};
}

Result<size_t> RotatingLog::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return bytes.size();
  if (size_ + static_cast<int64_t>(bytes.size()) > max_) {
    ::close(fd_);
    fd_ = -1;
    std::string old = path_ + ".1";
    ::unlink(old.c_str());
    ::rename(path_.c_str(), old.c_str());
    if (!OpenLocked()) return bytes.size();
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      size_ += static_cast<int64_t>(done);
      return Fail(ErrnoError(errno));
    }
    done += static_cast<size_t>(n);
  }
  size_ += static_cast<int64_t>(done);
  return done;
}

Status RotatingLog::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return {};
  int r = ::close(fd_);
  fd_ = -1;
  if (r != 0) return Fail(ErrnoError(errno));
  return {};
}

int64_t RotatingLog::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return size_;
}

std::shared_ptr<spdlog::sinks::sink> RotatingLog::Sink(std::shared_ptr<RotatingLog> log) {
  return std::make_shared<FileSink>(std::move(log));
}

}  // namespace common
