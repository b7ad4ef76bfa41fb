#pragma once
// Splits an event stream's bytes into lines: a line ends at a line feed, one carriage return
// before it is dropped. A line longer than the limit is an error and nothing more is read, so the
// memory held stays bounded whatever the peer sends.
//
// Thread-safety: none (one reader per stream).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace cloud {

class LineSplitter {
 public:
  static constexpr size_t kDefaultMaxLine = 8u << 20;  // 8 MiB

  explicit LineSplitter(size_t max_line = kDefaultMaxLine) : max_line_(max_line) {}

  // Hands every complete line of `chunk` to `line`; false once a line went over the limit (then
  // and later).
  bool Feed(std::string_view chunk, const std::function<void(std::string_view)>& line);
  bool TooLong() const { return too_long_; }
  // Bytes held for the line not yet ended.
  size_t Buffered() const { return partial_.size(); }

 private:
  const size_t max_line_;
  std::string partial_;
  bool too_long_ = false;
};

}  // namespace cloud
