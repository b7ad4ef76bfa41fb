#include "common/log.h"

#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include "common/log_text.h"
#include "platform/console.h"

namespace common {
namespace {

constexpr const char* kPattern = "%Y/%m/%d %H:%M:%S %v";

// The standard error, each line written whole as it is logged: on a Windows console as the text
// it is (see platform/console.h), elsewhere its bytes.
class StandardErrorSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    (void)platform::WriteStd(platform::StdStream::kErr, std::string_view(buf.data(), buf.size()));
  }
  void flush_() override {}
};

struct Logger {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> console = std::make_shared<StandardErrorSink>();
  std::shared_ptr<spdlog::logger> logger;

  Logger() {
    console->set_pattern(kPattern);
    dist->add_sink(console);
    logger = std::make_shared<spdlog::logger>("quillora", dist);
    logger->set_pattern(kPattern);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
  }
};

Logger& Get() {
  // Never destroyed: background threads may log while static destructors run.
  static Logger* l = new Logger();
  return *l;
}

}  // namespace

void LogLine(std::string_view message) {
  // Every line ends with one line feed, whether or not the message brought its own.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  Get().logger->info("{}", LogEntry(message));
}

void PrintText(std::string_view text) { (void)platform::WriteStd(platform::StdStream::kOut, text); }

void AddLogSink(std::shared_ptr<spdlog::sinks::sink> sink) {
  sink->set_pattern(kPattern);
  Get().dist->add_sink(std::move(sink));
}

void RemoveLogSink(const std::shared_ptr<spdlog::sinks::sink>& sink) { Get().dist->remove_sink(sink); }

void SetConsoleLogging(bool on) {
  auto& l = Get();
  l.dist->remove_sink(l.console);
  if (on) l.dist->add_sink(l.console);
}

// The capture is the sink itself, so it holds no type private to this file.
struct LogCapture::Impl final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    text_.append(buf.data(), buf.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) { AddLogSink(impl_); }
LogCapture::~LogCapture() { RemoveLogSink(impl_); }
std::string LogCapture::Text() const { return impl_->Text(); }
bool LogCapture::Contains(std::string_view needle) const { return Text().find(needle) != std::string::npos; }

}  // namespace common
