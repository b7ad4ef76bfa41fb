/*
 * Reads the client's deadline header, and shapes the answers for a request that may no longer
 * record or print. A deadline that is missing, malformed or too large counts as absent. A request
 * refused as late answers 504; one refused because the server is stopping answers 503.
 */
#include "api/request_deadline.h"

#include <charconv>

#include <fmt/format.h>

#include "api/json_out.h"
#include "api/storage_answers.h"
#include "common/text.h"

namespace api {

std::optional<common::Time> RequestDeadline(const http::Request& req) {
  const std::string_view text = common::TrimSpace(req.Header(kDeadlineHeader));
  // The store's times count nanoseconds in 64 bits: they end in the year 2262.
  constexpr int64_t kLast = 9'000'000'000'000;
  // At most 13 characters, since kLast has 13 digits. Example: "1700000000000" passes this check,
  // and an empty or blank header is absent.
  if (text.empty() || text.size() > 13) return std::nullopt;
  int64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // Trailing characters ("12a"), overflow, negatives and values past kLast all count as absent.
  if (ec != std::errc() || end != text.data() + text.size() || ms < 0 || ms > kLast) return std::nullopt;
  return common::Time(std::chrono::milliseconds(ms));
}

std::optional<http::Response> LateAnswer(const common::Error& err, std::string_view not_done) {
  if (common::Is(err, ErrDeadlinePassed))
    return JsonOut(504, {{"status", "deadline_passed"},
                         {"error", fmt::format("O totem demorou demais para responder e {}. Tente de novo.", not_done)}});
  if (common::Is(err, ErrNoLongerAnswered))
    return JsonOut(503, {{"status", "stopping"}, {"error", fmt::format("O agente está encerrando e {}. Tente de novo.", not_done)}});
  return std::nullopt;
}

http::Response NotQueuedAnswer(const common::Error& err, std::string_view context) {
  // A refusal for lateness says that nothing was printed.
  if (auto late = LateAnswer(err, kNothingPrinted)) return *late;
  return JsonError(500, std::string(context) + StoreCause(err));
}

}  // namespace api
