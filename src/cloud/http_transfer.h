#pragma once
// One HTTP exchange over libcurl: the single door through which the cloud side talks HTTP.
//
// Every call makes its own easy handle (never shared between threads). A stop request on the
// caller's token aborts the exchange within about a second, whether it is connecting, waiting for
// an answer or reading. TLS peer and host verification are always on. Redirects (when followed)
// never go from https to http, and the bearer token is sent to the original host and port only.
// Error texts never hold the bearer token or the URL's query.
//
// Thread-safety: `Perform` may be called from any number of threads at once.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace cloud {

inline constexpr size_t kMaxAnswerBody = 64u << 20;  // most answer bytes any cloud call reads

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string bearer;                // sent as "Authorization: Bearer ..." when not empty
  std::optional<std::string> body;   // sent as is (POST with no body sends an empty one)
  std::chrono::milliseconds timeout{0};  // the whole exchange; 0 or less: no limit
  size_t max_body = kMaxAnswerBody;      // more is not read (the answer counts as complete)
  bool follow_redirects = true;
  // When set, the body is handed over piece by piece instead of being kept; returning false ends
  // the reading without an error (the answer counts as complete).
  std::function<bool(std::string_view)> on_data;
  // When set, called once the final answer's status line and headers have arrived (before any of
  // its body); returning false ends the exchange there without an error.
  std::function<bool(int status)> on_response;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  std::string content_type;
  bool truncated = false;                       // the body reached max_body
  std::chrono::steady_clock::time_point sent;   // just before sending
  std::chrono::steady_clock::time_point headers_at;  // when the answer's headers arrived
};

// Payload of a failed exchange.
struct TransferError {
  bool got_answer = false;  // the status line had arrived (a failure while reading the body)
  bool cancelled = false;   // the caller's stop token ended it
  bool timed_out = false;   // the request's time-out ended it
};

common::Result<HttpResponse> Perform(std::stop_token stop, const HttpRequest& req);

// Initialises the HTTP library once for the process. `Perform` calls it itself; the agent's main
// calls it first, before any thread starts, as the library asks.
void InitHTTP();

// `s` escaped as one URL path segment / one query value (unreserved characters kept; a path
// segment of "." or ".." is escaped whole).
std::string EscapePathSegment(std::string_view s);
std::string EscapeQueryValue(std::string_view s);

}  // namespace cloud
