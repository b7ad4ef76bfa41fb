/*
 * Writes log lines into a file capped in size, with one older generation, and offers that file as
 * a logger sink. Open creates the folder and opens the live file under the lock. Write compares
 * the running size with the cap before each write and rotates in place when needed. Every FileSink
 * routes each formatted line through Write. It shares ownership of the log, so the file stays
 * alive as long as the sink is registered.
 */
#include "common/rotating_log.h"

#include <filesystem>

#include <spdlog/sinks/base_sink.h>

#include "platform/fs_path.h"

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
  auto dir = platform::FsPath(path).parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return Fail(Error::Wrap(SystemError(ec), "não foi possível criar " + platform::PathText(dir)));
    platform::OpenFolderToReaders(platform::PathText(dir));
  }
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<RotatingLog> log(new RotatingLog(path, max));
  // Nothing else can see the log yet, but OpenLocked expects mu_ to be held.
  std::lock_guard<std::mutex> lock(log->mu_);
  if (auto st = log->OpenLocked(); !st) return Fail(st.error());
  return log;
}

RotatingLog::~RotatingLog() { (void)Close(); }

Status RotatingLog::OpenLocked() {
  if (auto ec = file_.Open(path_)) return Fail(Error::Wrap(SystemError(ec), "não foi possível abrir " + path_));
  // Starting from the size at open makes an existing file count toward the cap.
  size_ = file_.SizeAtOpen();
  return {};
}

Result<size_t> RotatingLog::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!file_.IsOpen()) return bytes.size();
  // With a cap of 100, 50 + 50 does not rotate but a further 1-byte write does (101 > 100). A
  // single write larger than the cap goes whole into the fresh file.
  if (size_ + static_cast<int64_t>(bytes.size()) > max_) {
    (void)file_.Close();
    // One step: the older generation is replaced, never missing in between (Windows refuses a
    // plain rename onto it).
    (void)platform::RenameReplacing(path_, path_ + ".1");
    // A failed reopen leaves the file closed, so this and every later write report all their bytes
    // as taken and drop them.
    if (!OpenLocked()) return bytes.size();
  }
  size_t done = 0;
  auto ec = file_.Write(bytes, done);
  // Bytes of a partial write still count toward the cap.
  size_ += static_cast<int64_t>(done);
  if (ec) return Fail(SystemError(ec));
  return done;
}

Status RotatingLog::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto ec = file_.Close()) return Fail(SystemError(ec));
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
