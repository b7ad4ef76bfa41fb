#pragma once
// The process line logger.
//
// Every line is the local date and time ("2024/05/01 12:34:56 ") followed by the message; the
// message starts with its component tag ("[LocalDB] ...") or a status marker. Lines go to the
// standard error by default; the service adds its log file as another sink. Each line is flushed
// as it is written, so a crash never loses what was logged before it.
//
// Thread-safety: every function may be called from any thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace spdlog::sinks {
class sink;
}

namespace common {

// Writes one log line (the message must not hold the time prefix).
void LogLine(std::string_view message);

template <class... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...));
}

// Writes a program's message (not a log line) to the standard output, shown as written on a
// console (platform/console.h).
void PrintText(std::string_view text);

template <class... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  PrintText(fmt::format(f, std::forward<Args>(args)...));
}

// Adds a sink that receives every later line, already formatted with its time prefix.
void AddLogSink(std::shared_ptr<spdlog::sinks::sink> sink);
void RemoveLogSink(const std::shared_ptr<spdlog::sinks::sink>& sink);
// Turns the standard-error sink off or on (a service has no console).
void SetConsoleLogging(bool on);

// Captures every line logged while it lives (for tests). Lines are kept without the time prefix
// and with it.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Formatted lines (with the time prefix), joined by line feeds.
  std::string Text() const;
  bool Contains(std::string_view needle) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Counts the failures of a background loop and says when one is worth a log line: the first,
// then every `every`-th.
class FailureCounter {
 public:
  explicit FailureCounter(int every) : every_(every) {}
  // Records a failure; true when this one should be logged.
  bool Fail() { return (count_++ % every_) == 0; }
  void Reset() { count_ = 0; }
  int Count() const { return count_; }

 private:
  int every_;
  int count_ = 0;
};

}  // namespace common
