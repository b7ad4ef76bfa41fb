#pragma once
// A fake of the central cloud API on a loopback port, speaking the wire protocol the agent uses.
//
// Every request lands in one dispatcher: first a scripted answer for its method and path (if
// any), then the route registered for it (a regular expression on the path), else 404. Routes
// that belong to later features are added from their own files with `Route` (see
// fake_cloud_routes.cpp for the built-in ones); state they need lives in their own objects.
//
// Built in: GET /health, POST /api/v1/sync/ping, POST /api/v1/sync/refresh,
// POST /api/v1/sync/checkin (idempotent by client_id), POST /api/v1/sync/self-register
// (idempotent by client_id). Every authenticated route demands a bearer token issued by
// `IssueToken`, not revoked and not expired (refresh accepts an expired one).
//
// Owner: a test (or the fake-cloud program). Thread-safety: every method may be called from any
// thread while the server runs; handlers, hooks and routes run on the server's worker threads.
// Lifetime: `Stop` (or the destructor) ends the server and releases delayed answers at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace fake {

// One request as the fake received it.
struct Request {
  std::string method;
  std::string path;   // without the query
  std::string target;  // the request target as sent (path still escaped, with the query)
  std::string query;  // raw, without "?"
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::map<std::string, std::string> params;        // decoded query parameters
  std::vector<std::string> captures;                // the route pattern's groups
  std::string body;
  std::chrono::steady_clock::time_point at;

  std::string Header(std::string_view name) const;  // "" when absent
  std::string Bearer() const;                       // the token of "Authorization: Bearer ..."
  nlohmann::json Json() const;                      // null when the body is not JSON
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is streamed instead: called once with a writer (false once the client is
  // gone); returning true ends the body normally, false cuts the connection.
  std::function<bool(const std::function<bool(std::string_view)>& write)> stream;

  static Reply JSON(const nlohmann::json& j, int status = 200);
  // {"success": true, "data": data}
  static Reply Ok(const nlohmann::json& data);
  // {"success": false, "error": error}
  static Reply Error(int status, std::string_view error);
};

// How an answer misbehaves on the wire.
enum class Fault {
  kNone,
  kDrop,         // the request is handled (state committed), then the connection is cut
                 // right after the status line and headers (no body arrives)
  kTruncate,     // half the body is sent, then the connection is cut
  kInvalidJSON,  // the body is replaced by text that is not JSON
};

struct Script {
  std::optional<Reply> reply;          // answered instead of running the route
  std::chrono::milliseconds delay{0};  // wait before answering (ended early by Stop)
  Fault fault = Fault::kNone;
  int times = 1;                       // requests it applies to; -1: until cleared
};

class FakeCloud {
 public:
  using Handler = std::function<Reply(const Request&)>;
  using Hook = std::function<void(const Request&)>;

  // Starts serving on `host`, a loopback address (port 0: any free port).
  explicit FakeCloud(int port = 0, std::string host = "127.0.0.1");
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::string URL() const;  // "http://<host>:<port>"
  int Port() const { return port_; }
  void Stop();

  // ---- routing ----
  // Registers (or replaces) the handler of `method` and the path pattern (whole-path match).
  void Route(std::string method, std::string path_pattern, Handler h);
  // Queues a scripted answer for requests of `method` to exactly `path`; scripts apply in order.
  void AddScript(std::string method, std::string path, Script s);
  void ClearScripts();
  // Runs `hook` on each request to `path` before it is answered (a test's hold point).
  void OnRequest(std::string method, std::string path, Hook hook);
  // Sleeps `d` unless the fake stops first (for handlers that stall); false once stopping.
  bool Wait(std::chrono::milliseconds d);

  // ---- request log ----
  std::vector<Request> Requests() const;
  std::vector<Request> Requests(std::string_view method, std::string_view path) const;
  size_t Count(std::string_view method, std::string_view path) const;
  // Waits until at least `n` requests of that kind arrived; false after `timeout`.
  bool WaitForCount(std::string_view method, std::string_view path, size_t n, std::chrono::milliseconds timeout) const;
  void ClearLog();

  // ---- tokens ----
  // An unsigned JWT ("alg":"none") whose payload carries `exp` = now + ttl (may be negative).
  std::string IssueToken(std::chrono::seconds ttl);
  void Revoke(std::string_view token);
  // Accepts a token issued elsewhere (another instance, before a restart) until `ttl` from now.
  void AcceptToken(std::string token, std::chrono::seconds ttl);
  bool TokenValid(std::string_view token, bool allow_expired = false) const;
  // 401 {"success":false,...} unless the request carries a valid token.
  std::optional<Reply> RequireAuth(const Request& r, bool allow_expired = false) const;
  // Lifetime of the tokens issued by the refresh route; whether refresh revokes the old token.
  void SetRefreshPolicy(std::chrono::seconds ttl, bool revoke_old);
  // The body /health answers with status 200.
  void SetHealthBody(std::string body);

  // ---- check-ins ----
  struct CheckinRecord {
    nlohmann::json entry;  // the last entry received for the client_id
    int receipts = 0;      // how many times it arrived
  };
  // Everything stored, by client_id.
  std::map<std::string, CheckinRecord> Checkins() const;
  // Answers REJECTED (with `reason`) for that client_id from now on.
  void RejectCheckin(std::string client_id, std::string reason);
  // Lets a test edit the results list before it is answered (drop or change entries).
  void SetCheckinResultsFilter(std::function<void(nlohmann::json& results)> f);

  // ---- walk-up registrations ----
  // The answers given, by client_id (a repeated client_id gets the same participant id).
  std::map<std::string, nlohmann::json> Registrations() const;
  // Edits each registration answer's `data` before it is sent.
  void SetRegistrationFilter(std::function<void(nlohmann::json& data)> f);

 private:
  struct RouteEntry {
    std::string method;
    std::string pattern;
    std::regex re;
    Handler handler;
  };
  void InstallBuiltinRoutes();
  Reply Dispatch(Request& r, Fault& fault, std::chrono::milliseconds& delay);
  Reply HandleCheckin(const Request& r);
  Reply HandleRegister(const Request& r);
  Reply HandleRefresh(const Request& r);

  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::string host_;
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;                                  // guarded by mu_
  std::vector<RouteEntry> routes_;                         // guarded by mu_
  std::vector<std::tuple<std::string, std::string, Script>> scripts_;  // guarded by mu_
  std::multimap<std::pair<std::string, std::string>, Hook> hooks_;     // guarded by mu_
  std::vector<Request> log_;                               // guarded by mu_
  struct TokenInfo {
    std::chrono::system_clock::time_point exp;
    bool revoked = false;
  };
  std::map<std::string, TokenInfo, std::less<>> tokens_;   // guarded by mu_
  std::chrono::seconds refresh_ttl_{std::chrono::hours(24 * 30)};  // guarded by mu_
  bool refresh_revokes_ = true;                            // guarded by mu_
  std::string health_body_ = R"({"status":"healthy"})";   // guarded by mu_
  std::map<std::string, CheckinRecord> checkins_;          // guarded by mu_
  std::map<std::string, std::string> rejected_;            // guarded by mu_
  std::function<void(nlohmann::json&)> results_filter_;    // guarded by mu_
  std::map<std::string, nlohmann::json> registrations_;    // guarded by mu_
  std::function<void(nlohmann::json&)> registration_filter_;  // guarded by mu_
  int next_participant_ = 1;                               // guarded by mu_
};

// Base64 without padding, URL-safe alphabet (for tokens).
std::string Base64URL(std::string_view bytes);
// Base64 with padding, standard alphabet.
std::string Base64Std(std::string_view bytes);

}  // namespace fake
