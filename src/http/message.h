#pragma once
// The request and answer values that handlers see. No networking library appears here: handlers
// are plain functions from a Request to a Response, and the server core (server.h) carries them.
//
// Thread-safety: plain values; a Request belongs to the task running its handler.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/event_stream.h"

namespace http {

class LongPoll;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (ASCII case ignored), or "".
std::string_view HeaderValue(const Headers& headers, std::string_view name);

struct Request {
  std::string method;   // as sent ("GET", "POST", ...)
  std::string target;   // request target as sent (path and query); never logged
  std::string path;     // the decoded path, without the query
  std::string query;    // the raw query text after "?"
  Headers headers;
  std::string body;
  // The body went past the route's limit: `body` is empty and the connection closes after the
  // answer.
  bool body_too_large = false;
  // The body was not read because the request may send none, judged from its headers
  // (`body_room`): `body` is empty, and the connection closes after the answer.
  bool body_refused = false;
  // The body was not read because the bodies being held already reach the server's bound: the
  // handler answers that the agent is busy; the connection closes after the answer.
  bool body_busy = false;
  size_t body_limit = 0;  // the limit that applied
  std::string remote_ip;  // peer address without port ("127.0.0.1", "::1")
  unsigned remote_port = 0;
  // Path parameters filled by the router ({id} segments).
  std::vector<std::pair<std::string, std::string>> params;
  // Stopped when the client goes away before its answer (its connection closes) or the server
  // shuts down: long calls a handler makes (the cloud, a printer) end on it, so neither a
  // vanished client nor a shutdown waits for them to run their course.
  std::stop_token stop;

  std::string_view Header(std::string_view name) const { return HeaderValue(headers, name); }
  // The first value of query parameter `name`, decoded ("" when absent).
  std::string Query(std::string_view name) const;
  std::string_view Param(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the server writes the status and headers, then every chunk the stream yields until
  // it is closed, the client goes away or the server shuts down (server-sent events).
  std::shared_ptr<EventStream> stream;
  // When set, the answer is not ready yet: the server waits for it without holding a worker
  // thread (long_poll.h) and writes what it finally gives instead of this response, with the
  // headers set here (CORS, say) that the final answer does not set itself.
  std::shared_ptr<LongPoll> later;

  void Set(std::string name, std::string value);  // replaces a header of that name
  void Add(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  std::string_view Header(std::string_view name) const { return HeaderValue(headers, name); }
};

using Handler = std::function<Response(Request&)>;

// A plain-text answer with a trailing line feed ("404 page not found\n"), nosniff.
Response TextResponse(int status, std::string_view text);

// Percent-decoding as for URL query values ('+' is a blank when `plus_is_space`).
std::string PercentDecode(std::string_view s, bool plus_is_space);

}  // namespace http
