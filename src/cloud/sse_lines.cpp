/*
 * The buffer grows only after the limit check, so it never holds more than max_line_ + 1 bytes
 * (the extra byte being a possible carriage return), and after an overflow it is freed and every
 * later call returns false at once.
 */
#include "cloud/sse_lines.h"

namespace cloud {

bool LineSplitter::Feed(std::string_view chunk, const std::function<void(std::string_view)>& line) {
  while (!too_long_ && !chunk.empty()) {
    size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      // One byte more than the limit may be the carriage return of a line still to end.
      size_t total = partial_.size() + chunk.size();
      // With max_line_ 8: "12345678\r" (9 bytes ending in \r) is kept, "123456789" is refused, and
      // so is any total of 10 or more.
      if (total > max_line_ + 1 || (total == max_line_ + 1 && chunk.back() != '\r')) {
        too_long_ = true;
        break;
      }
      partial_.append(chunk);
      return true;
    }
    std::string_view piece = chunk.substr(0, nl);
    chunk.remove_prefix(nl + 1);
    size_t total = partial_.size() + piece.size();
    // An empty piece means the line feed came first in this chunk, so the carriage return may be
    // the last buffered byte, as with "5678\r" then "\n"; total > 0 keeps back() off an empty
    // string.
    bool cr = total > 0 && (piece.empty() ? partial_.back() : piece.back()) == '\r';
    if (total - (cr ? 1 : 0) > max_line_) {
      too_long_ = true;
      break;
    }
    std::string_view whole = piece;
    if (!partial_.empty()) {
      partial_.append(piece);
      // The view points into partial_, so it is valid only during the callback; partial_ is
      // cleared right after.
      whole = partial_;
    }
    if (cr) whole.remove_suffix(1);
    line(whole);
    partial_.clear();
  }
  if (too_long_) {
    partial_.clear();
    partial_.shrink_to_fit();
  }
  return !too_long_;
}

}  // namespace cloud
