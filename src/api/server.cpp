/*
 * Builds the agent's HTTP server and runs every request through its access chain. New checks the
 * key and subscribes the synchroniser and USB monitor through weak pointers; the constructor then
 * builds the routes. Handle wraps cors in Recover, so a throw anywhere becomes a logged 500. cors
 * applies the Host and Origin rules, answers pre-flights, refuses bad bodies, then dispatches to
 * the router, whose key routes pass through requireKey. Listen, Serve and Shutdown share http_ and
 * stopped_ under http_mu_, so a Shutdown made before Listen still stops the server Listen creates.
 */
#include "api/server.h"

#include <charconv>

#include "api/access.h"
#include "api/json_out.h"
#include "cloud/cloud_move.h"
#include "cloud/node_registry.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/log_text.h"
#include "common/random.h"
#include "common/text.h"
#include "platform/net_address.h"
#include "platform/system.h"

namespace api {

namespace {

constexpr std::string_view kFallbackHostname = "DESKTOP-BALCAO-01";

// An empty host name from the platform falls back to kFallbackHostname.
std::string ComputerName() {
  std::string h = platform::HostName();
  return h.empty() ? std::string(kFallbackHostname) : h;
}

// Splits "host:port" / "[v6]:port"; false when there is no port.
bool SplitHostPort(std::string_view addr, std::string_view& host, std::string_view& port) {
  // Bracketed IPv6: "[::1]:8080" gives host "::1" and port "8080"; "[::1]" alone has no port and
  // gives false.
  if (!addr.empty() && addr.front() == '[') {
    size_t end = addr.find(']');
    if (end == std::string_view::npos || end + 1 >= addr.size() || addr[end + 1] != ':') return false;
    host = addr.substr(1, end - 1);
    port = addr.substr(end + 2);
    return true;
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos || addr.find(':') != colon) return false;
  host = addr.substr(0, colon);
  port = addr.substr(colon + 1);
  return true;
}

}  // namespace

bool IsLoopback(std::string_view listenHost) {
  std::string_view host = listenHost, port;
  // Without a port, the whole text is the host, e.g. "localhost" or "[::1]".
  if (!SplitHostPort(listenHost, host, port)) host = listenHost;
  // An empty host, as in ":8080", is not judged loopback.
  if (host.empty()) return false;
  if (host == "localhost") return true;
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  // Brackets left over from an address without a port are stripped first, so "[::1]" is judged as
  // "::1".
  return platform::IsLoopbackLiteral(host);
}

common::Result<std::unique_ptr<Server>> Server::New(Deps d) {
  // Checked before anything is built; the size is in bytes.
  if (d.AgentKey.size() < 16) return common::Fail("chave do agente ausente ou curta demais (mínimo 16 caracteres)");
  std::unique_ptr<Server> s(new Server(std::move(d)));
  if (auto* sync = s->d_.Syncer) {
    // Weak, so the callbacks, which stay registered in the synchroniser, do nothing once the hub
    // is gone.
    std::weak_ptr<LiveHub> hub = s->live_;
    auto send = [hub](std::string_view type, const nlohmann::json& data) {
      if (auto h = hub.lock()) h->Broadcast(type, data);
    };
    sync->OnMapUpdate([send] { send("map_updated", nlohmann::json::object()); });
    sync->OnParticipants([send] { send("participants_updated", nlohmann::json::object()); });
    sync->OnKioskConfig([send](const std::string& text) {
      nlohmann::json cfg = common::ParseJSONOrDiscarded(text);
      // Kiosk configuration text that does not parse goes out as null.
      if (cfg.is_discarded()) cfg = nullptr;
      send("kiosk_config_updated", {{"kiosk_config", std::move(cfg)}});
    });
  }
  if (auto* usb = s->d_.USB) {
    // Each USB event wakes every waiting long poll so it can answer.
    usb->OnEvent([polls = std::weak_ptr<http::LongPollGroup>(s->usb_polls_)] {
      if (auto p = polls.lock()) p->WakeAll();
    });
  }
  return s;
}

Server::Server(Deps d)
    : d_(std::move(d)),
      started_at_(common::Now()),
      started_steady_(std::chrono::steady_clock::now()),
      hostname_(ComputerName()),
      live_(std::make_shared<LiveHub>(d_.timing.live_ping, d_.timing.live_unwritten_max)),
      bridge_(NewRemoteBridge(*this)) {
  background_.LinkTo(d_.Stop);
  // Routes are built last, once the members the bound handlers use exist.
  BuildRoutes();
}

Server::~Server() {
  // Background tasks use the server's members, so they are stopped and joined before the HTTP
  // server is released.
  background_.RequestStop();
  background_.Join();
  std::lock_guard<std::mutex> lock(http_mu_);
  http_.reset();
}

std::string Server::Hostname() const {
  std::lock_guard<std::mutex> lock(host_mu_);
  return hostname_;
}

void Server::SetHostname(std::string name) {
  std::lock_guard<std::mutex> lock(host_mu_);
  hostname_ = std::move(name);
}

void Server::BroadcastLive(std::string_view type, const nlohmann::json& data) { live_->Broadcast(type, data); }

// An absent store and an unset key both give "".
std::string Server::config(std::string_view key) {
  if (d_.Store == nullptr) return {};
  auto v = d_.Store->GetConfig(key);
  return v ? *v : std::string{};
}

// ---- access chain ----

namespace {

// Runs `f`; an exception becomes the 500 answer and a log line, and the server goes on.
template <class F>
http::Response Recover(const http::Request& req, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    common::Logf("[Agent API] PANIC em {} {}: {}", common::LogQuote(req.method), common::LogQuote(req.path), e.what());
  } catch (...) {
    common::Logf("[Agent API] PANIC em {} {}: falha desconhecida", common::LogQuote(req.method), common::LogQuote(req.path));
  }
  return JsonError(500, "erro interno no agente");
}

}  // namespace

// The time measured covers the whole access chain and the handler.
http::Response Server::Handle(http::Request& req) {
  const auto start = std::chrono::steady_clock::now();
  http::Response res = Recover(req, [&] { return cors(req); });
  // The path only: the query may carry the agent key. Quoted when odd: anyone may send one.
  if (req.path != "/health" && req.method != "OPTIONS") {
    auto took = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    common::Logf("[Agent API] {} {} -> {} ({})", common::LogQuote(req.method), common::LogQuote(req.path), res.status,
                 common::FormatDuration(took));
  }
  return res;
}

std::optional<http::Response> Server::refusedByHostOrOrigin(const http::Request& req) const {
  // The Host rule is applied only when the server listens on loopback.
  if (loopback_only_ && !HostHeaderOK(req.Header("Host"))) return JsonError(403, "host não autorizado");
  const std::string_view origin = req.Header("Origin");
  // A request without Origin, such as one from a non-browser caller, passes the origin rule.
  if (!origin.empty() && !OriginAllowed(origin, d_.AllowedOrigins)) return JsonError(403, "origem não autorizada");
  return std::nullopt;
}

bool Server::keyPresented(const http::Request& req) const {
  return common::ConstantTimeEqual(PresentedKey(req), d_.AgentKey);
}

http::Response Server::cors(http::Request& req) {
  if (auto refused = refusedByHostOrOrigin(req)) return std::move(*refused);
  const std::string origin(req.Header("Origin"));
  http::Response res;
  if (req.method == "OPTIONS") {
    res.status = 204;  // pre-flight: never reaches the router or the key check
  } else if (auto refused = refusedForItsBody(req)) {
    res = std::move(*refused);
  } else {
    // Inside the CORS step, so a browser on an allowed origin reads the 500 answer of a failing
    // handler instead of a CORS failure.
    res = Recover(req, [&] { return router_->Dispatch(req); });
  }
  if (!origin.empty()) AddCORSHeaders(res, origin, req.Header("Access-Control-Request-Private-Network") == "true");
  return res;
}

http::Handler Server::requireKey(http::Handler h) {
  return [this, h = std::move(h)](http::Request& req) -> http::Response {
    if (!keyPresented(req))
      return JsonError(401, "chave do agente ausente ou inválida (X-Agent-Key)");
    // The cloud header is considered only once the key has been shown.
    maybeAdoptCloudHeader(req);
    return h(req);
  };
}

void Server::maybeAdoptCloudHeader(const http::Request& req) {
  if (d_.Syncer == nullptr || d_.Store == nullptr) return;
  std::string_view url = common::TrimSpace(req.Header("X-Quillora-Cloud-URL"));
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty()) return;
  if (!common::StartsWith(url, "http://") && !common::StartsWith(url, "https://")) return;
  if (!cloud::IsTrustedCloudURL(url)) return;
  const std::string current = d_.Syncer->CloudURL();
  // An unchanged URL, or a current cloud that is a node URL, keeps the kiosk where it is.
  if (url == current || cloud::IsNodeURL(current)) return;
  auto local = [](std::string_view u) {
    return u.find("localhost") != std::string_view::npos || u.find("127.0.0.1") != std::string_view::npos;
  };
  // Any program on this computer may send the header: it moves the kiosk only to a cloud its
  // token may go to, never to one that would take the operator's next pairing code.
  if (config("token").empty() || current.empty() || (local(current) && !local(url)))
    cloud::MoveCloudTo(*d_.Syncer, url);
}

// ---- lifecycle ----

common::Result<uint16_t> Server::Listen(std::string_view addr) {
  std::string_view host, port_text;
  uint16_t port = 0;
  bool split = SplitHostPort(addr, host, port_text);
  auto parsed = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // An empty port or one above 65535 ("host:70000" overflows uint16_t) fails here.
  if (!split || parsed.ec != std::errc{} || parsed.ptr != port_text.data() + port_text.size())
    return common::Failf("endereço de escuta inválido {}", common::Quote(addr));
  std::lock_guard<std::mutex> lock(http_mu_);
  // A second Listen is refused; http_ is never replaced.
  if (http_) return common::Fail("servidor HTTP já está escutando");
  // Set before serving, so refusedByHostOrOrigin sees it from the first request.
  loopback_only_ = IsLoopback(addr);
  http::Options opt = d_.http;
  opt.lane_for = &Server::RouteLane;
  opt.body_room = [this](const http::Request& head) { return bodyRoom(head); };
  auto srv = std::make_unique<http::Server>([this](http::Request& r) { return Handle(r); }, opt);
  auto bound = srv->Listen(host, port);
  if (!bound) return common::FailWrap(bound.error(), "servidor HTTP");
  // Shutdown ran before Listen: the new server is shut at once, so a later Serve returns right
  // away.
  if (stopped_) srv->Shutdown(std::chrono::steady_clock::now());
  http_ = std::move(srv);
  return *bound;
}

common::Status Server::Serve() {
  http::Server* srv = nullptr;
  {
    std::lock_guard<std::mutex> lock(http_mu_);
    // Only the pointer is taken under the lock, so Shutdown can take it while Serve runs.
    srv = http_.get();
  }
  if (srv == nullptr) return common::Fail("servidor HTTP sem porta aberta");
  return srv->Serve();
}

common::Status Server::ListenAndServe(std::string_view addr) {
  auto port = Listen(addr);
  if (!port) return common::Fail(port.error());
  return Serve();
}

common::Status Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  http::Server* srv = nullptr;
  {
    std::lock_guard<std::mutex> lock(http_mu_);
    stopped_ = true;
    srv = http_.get();
  }
  // Keeps the earliest of the deadlines given by repeated Shutdown calls.
  answer_by_.store(std::min(answer_by_.load(), deadline));
  background_.RequestStop();
  // Before Listen there is nothing to stop; stopped_ makes Listen stop the server it creates.
  if (srv == nullptr) return {};
  return srv->Shutdown(deadline);
}

}  // namespace api
