/*
 * Serves an HTTP fake on a loopback port, where every method and path goes through one catch-all
 * callback. The callback copies the httplib request into a Request with lower-cased header names
 * and asks Dispatch for a Reply. It then waits out any scripted delay and writes the reply in one
 * of three ways: normally, streamed, or with the scripted wire fault. Dispatch logs the request
 * under mu_ and picks the first matching script, the hooks and the first matching route. It then
 * runs the hooks and the handler outside the lock. Tokens, the log and test settings share mu_.
 * Stop sets stopping_ and signals cv_, which ends any Wait early.
 */
#include "fake_cloud.h"

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace fake {

// Lower-cases the name because the constructor's callback stores every header name lower-cased.
// When a header is repeated, only one of its values is returned.
std::string Request::Header(std::string_view name) const {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = headers.find(lower);
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::Bearer() const {
  std::string auth = Header("Authorization");
  const std::string prefix = "Bearer ";
  // rfind at position 0 is a starts-with test, and it is case-sensitive, so "bearer abc" yields
  // "".
  return auth.rfind(prefix, 0) == 0 ? auth.substr(prefix.size()) : std::string();
}

nlohmann::json Request::Json() const {
  // With exceptions off, a malformed body parses to a discarded value instead of throwing, so
  // callers' is_object() checks simply fail.
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

Reply Reply::JSON(const nlohmann::json& j, int status) {
  Reply r;
  r.status = status;
  r.body = j.dump();
  return r;
}

Reply Reply::Ok(const nlohmann::json& data) { return JSON({{"success", true}, {"data", data}}); }

Reply Reply::Error(int status, std::string_view error) {
  return JSON({{"success", false}, {"error", std::string(error)}}, status);
}

std::string Base64Std(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each 3-byte group, the last one zero-padded, becomes 4 characters: 4 bytes reserve 4*((4+2)/3)
  // = 8.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    // Packs up to three bytes big-endian into 24 bits and zero-fills the missing ones. The next
    // loop then emits n+1 alphabet characters and 3-n '=' signs, so a final single byte gives two
    // characters then "==".
    for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::string Base64URL(std::string_view bytes) {
  std::string out = Base64Std(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

FakeCloud::FakeCloud(int port, std::string host) : server_(std::make_unique<httplib::Server>()), host_(std::move(host)) {
  // Long waits (stalled answers, long polls, event streams) must not starve other requests.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // One request per connection, so a fault that cuts a connection only ever affects the request
  // that asked for it.
  server_->set_keep_alive_max_count(1);
  auto serve = [this](const httplib::Request& hreq, httplib::Response& hres) {
    Request r;
    r.method = hreq.method;
    r.path = hreq.path;
    r.target = hreq.target;
    // The raw query is kept from the target, while params holds httplib's decoded values.
    if (auto q = hreq.target.find('?'); q != std::string::npos) r.query = hreq.target.substr(q + 1);
    for (const auto& [k, v] : hreq.headers) {
      std::string lower;
      for (char c : k) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers.emplace(lower, v);
    }
    for (const auto& [k, v] : hreq.params) r.params[k] = v;
    r.body = hreq.body;
    r.at = std::chrono::steady_clock::now();
    Fault fault = Fault::kNone;
    std::chrono::milliseconds delay{0};
    Reply reply = Dispatch(r, fault, delay);
    // The handler has already run, and its state changes stay, before this delay starts. If Stop
    // interrupts the wait, the prepared reply is replaced by a 503.
    if (delay.count() > 0 && !Wait(delay)) {
      reply = Reply::Error(503, "fake cloud stopping");
    }
    hres.status = reply.status;
    for (const auto& [k, v] : reply.headers) hres.set_header(k, v);
    if (reply.stream) {
      // The provider returns whatever the stream returns. True calls sink.done() and ends the
      // chunked body cleanly, while false makes httplib drop the connection.
      hres.set_chunked_content_provider(reply.content_type, [stream = reply.stream](size_t, httplib::DataSink& sink) {
        bool ended = stream([&sink](std::string_view s) { return sink.write(s.data(), s.size()); });
        if (ended) sink.done();
        return ended;
      });
      return;
    }
    // Streamed replies returned above, so faults only apply to ordinary bodies.
    switch (fault) {
      case Fault::kNone:
        hres.set_content(reply.body, reply.content_type);
        break;
      case Fault::kInvalidJSON:
        hres.set_content("{\"success\": tru<html>", reply.content_type);
        break;
      case Fault::kDrop:
        // Declares one byte more than the body and supplies nothing, so the client gets the status
        // line and headers, then a closed connection.
        hres.set_content_provider(reply.body.size() + 1, reply.content_type,
                                  [](size_t, size_t, httplib::DataSink&) { return false; });
        break;
      case Fault::kTruncate: {
        auto body = std::make_shared<std::string>(reply.body);
        // The first call writes half the body and returns true; the next returns false and cuts
        // the connection. Example: a 21-byte body declared as 22 sends 10 bytes.
        hres.set_content_provider(body->size() + 1, reply.content_type,
                                  [body, sent = false](size_t, size_t, httplib::DataSink& sink) mutable {
                                    if (sent) return false;
                                    sent = true;
                                    sink.write(body->data(), body->size() / 2);
                                    return true;
                                  });
        break;
      }
    }
  };
  // All five methods share one callback; httplib's pattern matches everything, and the real route
  // choice happens in Dispatch.
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Put(".*", serve);
  server_->Delete(".*", serve);
  server_->Patch(".*", serve);
  // Built-in routes are registered before binding, so they exist when the first request arrives.
  InstallBuiltinRoutes();
  // A positive port binds exactly that port or leaves port_ at -1; port 0 lets httplib choose a
  // free one. The listener starts only on success, and the loop below waits until the server runs
  // so a test can connect immediately.
  port_ = port > 0 ? (server_->bind_to_port(host_, port) ? port : -1) : server_->bind_to_any_port(host_);
  if (port_ > 0) listener_ = std::thread([this] { server_->listen_after_bind(); });
  while (port_ > 0 && !server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeCloud::~FakeCloud() { Stop(); }

// stopping_ is set under the lock before notifying, so a waiter evaluating its predicate cannot
// miss it. Delayed handlers are released before the server is stopped and the listener joined.
void FakeCloud::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

std::string FakeCloud::URL() const { return "http://" + host_ + ":" + std::to_string(port_); }

bool FakeCloud::Wait(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // wait_for with a predicate returns that predicate's value. True therefore means the full delay
  // passed without stopping; a zero delay just reports whether the fake is stopping.
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

// Replacing a handler keeps the entry's position. Dispatch takes the first matching entry in
// registration order, so an earlier broader pattern still wins. An invalid pattern throws
// std::regex_error before anything is stored.
void FakeCloud::Route(std::string method, std::string path_pattern, Handler h) {
  std::lock_guard lock(mu_);
  for (auto& e : routes_) {
    if (e.method == method && e.pattern == path_pattern) {
      e.handler = std::move(h);
      return;
    }
  }
  std::regex re(path_pattern);
  routes_.push_back({std::move(method), std::move(path_pattern), std::move(re), std::move(h)});
}

void FakeCloud::AddScript(std::string method, std::string path, Script s) {
  std::lock_guard lock(mu_);
  scripts_.emplace_back(std::move(method), std::move(path), std::move(s));
}

void FakeCloud::ClearScripts() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

void FakeCloud::OnRequest(std::string method, std::string path, Hook hook) {
  std::lock_guard lock(mu_);
  // Several hooks on one method and path all run, in the order they were added.
  hooks_.emplace(std::make_pair(std::move(method), std::move(path)), std::move(hook));
}

Reply FakeCloud::Dispatch(Request& r, Fault& fault, std::chrono::milliseconds& delay) {
  std::optional<Script> script;
  std::vector<Hook> hooks;
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Logged before captures are filled, so logged copies carry empty captures.
    log_.push_back(r);
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      auto& [m, p, s] = *it;
      if (m != r.method || p != r.path) continue;
      script = s;
      // times counts down: 2 answers two requests, then the script is erased. A times of -1 or 0
      // never reaches the erase. The break follows the erase at once, so the invalidated iterator
      // is never used.
      if (s.times > 0 && --s.times == 0) scripts_.erase(it);
      break;
    }
    auto range = hooks_.equal_range({r.method, r.path});
    // Hooks and handler are copied out so they run after the lock is released. A hook that blocks
    // then stalls only its own request.
    for (auto it = range.first; it != range.second; ++it) hooks.push_back(it->second);
    for (const auto& e : routes_) {
      std::smatch m;
      if (e.method == r.method && std::regex_match(r.path, m, e.re)) {
        handler = e.handler;
        for (size_t i = 1; i < m.size(); ++i) r.captures.push_back(m[i].str());
        break;
      }
    }
  }
  for (const auto& h : hooks) h(r);
  if (script) {
    fault = script->fault;
    delay = script->delay;
    // A script without a reply still runs the route, with its fault and delay applied to the
    // route's answer.
    if (script->reply) return *script->reply;
  }
  if (!handler) return Reply::Error(404, "rota desconhecida no fake: " + r.method + " " + r.path);
  return handler(r);
}

std::vector<Request> FakeCloud::Requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<Request> FakeCloud::Requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<Request> out;
  for (const auto& r : log_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

size_t FakeCloud::Count(std::string_view method, std::string_view path) const { return Requests(method, path).size(); }

bool FakeCloud::WaitForCount(std::string_view method, std::string_view path, size_t n,
                             std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 10 ms, copying the matching log entries each time; the result may arrive up to one
  // sleep after the deadline.
  while (Count(method, path) < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void FakeCloud::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

std::string FakeCloud::IssueToken(std::chrono::seconds ttl) {
  static std::atomic<int> serial{0};
  auto exp = std::chrono::system_clock::now() + ttl;
  long long exp_s = std::chrono::duration_cast<std::chrono::seconds>(exp.time_since_epoch()).count();
  // serial plus a random number in jti keeps two tokens issued in the same second with the same
  // ttl from having identical text.
  nlohmann::json payload = {{"exp", exp_s}, {"jti", std::to_string(++serial) + "-" + std::to_string(std::random_device{}())}};
  // The header and the ".sig" segment are fixed; validity comes only from the tokens_ lookup,
  // keyed by this exact text.
  std::string token = Base64URL(R"({"alg":"none","typ":"JWT"})") + "." + Base64URL(payload.dump()) + ".sig";
  std::lock_guard lock(mu_);
  tokens_[token] = TokenInfo{exp, false};
  return token;
}

void FakeCloud::Revoke(std::string_view token) {
  std::lock_guard lock(mu_);
  // Unknown tokens are ignored.
  if (auto it = tokens_.find(token); it != tokens_.end()) it->second.revoked = true;
}

void FakeCloud::AcceptToken(std::string token, std::chrono::seconds ttl) {
  std::lock_guard lock(mu_);
  tokens_[std::move(token)] = TokenInfo{std::chrono::system_clock::now() + ttl, false};
}

bool FakeCloud::TokenValid(std::string_view token, bool allow_expired) const {
  std::lock_guard lock(mu_);
  // tokens_ uses std::less<>, so a string_view looks it up without building a string.
  auto it = tokens_.find(token);
  if (it == tokens_.end() || it->second.revoked) return false;
  // Revocation wins even when allow_expired is true. A token issued with ttl of -1 s passes only
  // with allow_expired.
  return allow_expired || it->second.exp > std::chrono::system_clock::now();
}

std::optional<Reply> FakeCloud::RequireAuth(const Request& r, bool allow_expired) const {
  // nullopt tells the handler to proceed; otherwise it returns the 401 as its answer.
  if (TokenValid(r.Bearer(), allow_expired)) return std::nullopt;
  return Reply::Error(401, "token inválido");
}

void FakeCloud::SetRefreshPolicy(std::chrono::seconds ttl, bool revoke_old) {
  std::lock_guard lock(mu_);
  refresh_ttl_ = ttl;
  refresh_revokes_ = revoke_old;
}

void FakeCloud::SetHealthBody(std::string body) {
  std::lock_guard lock(mu_);
  health_body_ = std::move(body);
}

std::map<std::string, FakeCloud::CheckinRecord> FakeCloud::Checkins() const {
  std::lock_guard lock(mu_);
  // Returns a copy taken under the lock, a snapshot that later check-ins do not change.
  return checkins_;
}

void FakeCloud::RejectCheckin(std::string client_id, std::string reason) {
  std::lock_guard lock(mu_);
  rejected_[std::move(client_id)] = std::move(reason);
}

void FakeCloud::SetCheckinResultsFilter(std::function<void(nlohmann::json&)> f) {
  std::lock_guard lock(mu_);
  results_filter_ = std::move(f);
}

std::map<std::string, nlohmann::json> FakeCloud::Registrations() const {
  std::lock_guard lock(mu_);
  return registrations_;
}

void FakeCloud::SetRegistrationFilter(std::function<void(nlohmann::json&)> f) {
  std::lock_guard lock(mu_);
  registration_filter_ = std::move(f);
}

}  // namespace fake
