#include "api/request_deadline.h"

#include <charconv>

#include "common/text.h"

namespace api {

std::optional<common::Time> RequestDeadline(const http::Request& req) {
  const std::string_view text = common::TrimSpace(req.Header(kDeadlineHeader));
  // The store's times count nanoseconds in 64 bits: they end in the year 2262.
  constexpr int64_t kLast = 9'000'000'000'000;
  if (text.empty() || text.size() > 13) return std::nullopt;
  int64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms < 0 || ms > kLast) return std::nullopt;
  return common::Time(std::chrono::milliseconds(ms));
}

}  // namespace api
