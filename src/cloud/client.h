#pragma once
// The HTTP client through which every call to the central API or a relay node is made.
//
// One per agent, made by the start-up and shared through the synchroniser. The base URL (scheme,
// host, optional port, never a trailing "/") may change at any time; a request under way keeps
// the base it was built with. `Do` maps every outcome onto the cloud's error vocabulary:
//   transport failure        -> "sem conexão com a nuvem: <cause>"
//   failure reading the body -> "erro lendo resposta da nuvem: <cause>"
//   401 / 403                -> ErrUnauthorized wrapped as "<text> (HTTP 401)"
//   other status >= 400      -> HTTPError payload, "erro da API central (HTTP 500): <300 bytes>"
//   status below 400         -> the body (at most 64 MiB; more is not read)
// A call with a token to a base nobody vouched for (cloud_trust.h) is not sent: "credencial do
// totem não enviada: ...". The envelope ({success, error, data}) is left to each caller.
//
// Thread-safety: every method may be called from any thread. Lifetime: must outlive every task
// that calls it (the synchroniser and its helpers).

#include <chrono>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace cloud {

// The overall limit of one call, whatever the caller's time-out.
inline constexpr std::chrono::milliseconds kClientOverallTimeout{45000};

class Client {
 public:
  explicit Client(std::string_view base_url, std::chrono::milliseconds overall = kClientOverallTimeout);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string BaseURL() const;
  // Trims blanks and every trailing "/"; an empty result leaves the base as it is. No validation.
  void SetBaseURL(std::string_view raw);

  // One call to BaseURL() + path (path carries any query). `json_body`, when given, is sent as
  // is (already JSON text). `timeout` 0 or less: only the overall limit. The bearer `token` is
  // sent when not empty. Every request carries "Content-Type: application/json".
  common::Result<std::string> Do(std::stop_token stop, std::string_view method, std::string_view path,
                                 std::string_view token, std::optional<std::string> json_body,
                                 std::chrono::milliseconds timeout) const;
  // The same with a value encoded as JSON; invalid UTF-8 in its texts is replaced by U+FFFD.
  common::Result<std::string> DoJSON(std::stop_token stop, std::string_view method, std::string_view path,
                                     std::string_view token, const nlohmann::json& body,
                                     std::chrono::milliseconds timeout) const;

 private:
  const std::chrono::milliseconds overall_;
  mutable std::shared_mutex mu_;
  std::string base_;  // guarded by mu_
};

// `raw` without surrounding white space and trailing "/".
std::string TrimBaseURL(std::string_view raw);

}  // namespace cloud
