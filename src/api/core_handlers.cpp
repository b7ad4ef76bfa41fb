// Health, bootstrap, the kiosk page and the live event stream.
#include "api/access.h"
#include "api/json_out.h"
#include "api/records_json.h"
#include "api/server.h"
#include "common/text.h"
#include "ui/page.h"

namespace api {

namespace {

// Only these exact paths serve the page; no prefix matching, so "/kiosk/x" gets a 404.
bool IsPagePath(std::string_view p) {
  return p == "/" || p == "/kiosk" || p == "/setup" || p == "/index.html" || p == "/totem";
}

}  // namespace

http::Response Server::handlePage(http::Request& req) {
  if (!IsPagePath(req.path)) return http::TextResponse(404, "404 page not found");
  http::Response res;
  res.Set("Content-Type", "text/html; charset=utf-8");
  // no-cache makes the browser revalidate, so a kiosk picks up a new page after an agent update.
  res.Set("Cache-Control", "no-cache");
  res.body = std::string(ui::PageHTML());
  return res;
}

http::Response Server::handleHealth(http::Request&) {
  // Uptime uses the steady clock so a change of the wall clock does not move it.
  auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_steady_);
  return JsonOut(200, {{"status", "online"},
                       {"agent_version", d_.Version},
                       {"store_managed", d_.StoreManaged},
                       {"hostname", Hostname()},
                       {"uptime_sec", up.count()},
                       {"time", LocalTimeJSON(common::Now())}});
}

http::Response Server::handleBootstrap(http::Request& req) {
  // The loopback check comes first, so a remote caller is refused whatever Origin it sends.
  if (!IsLoopback(req.remote_ip)) return JsonError(403, "bootstrap restrito a conexões locais (loopback)");
  // The answer holds the agent key: a page of any subdomain a wildcard admits must not read it,
  // only the kiosk's own pages and origins named one by one.
  if (!OriginAllowed(req.Header("Origin"), d_.AllowedOrigins, false)) return JsonError(403, "origem não autorizada");
  maybeAdoptCloudHeader(req);
  const std::string endpoint = config("endpoint_id"), event = config("event_id");
  const std::string host = config("hostname");
  // A configured hostname is applied before the answer, so the hostname reported below already
  // reflects it.
  if (!host.empty()) SetHostname(host);
  return JsonOut(200, {{"success", true},
                       {"agent_key", d_.AgentKey},
                       {"hostname", Hostname()},
                       {"paired", !endpoint.empty() && !event.empty()},
                       {"onboarding_completed", config("onboarding_completed") == "true"},
                       {"store_managed", d_.StoreManaged},
                       {"endpoint_id", endpoint},
                       {"event_id", event},
                       {"event_name", config("event_name")},
                       {"event_location", config("event_location")},
                       {"cloud_url", d_.Syncer ? d_.Syncer->CloudURL() : std::string{}},
                       {"totem_mode", currentTotemMode()},
                       {"version", d_.Version}});
}

http::Response Server::handleAgentLiveStream(http::Request&) {
  http::Response res;
  res.Set("Content-Type", "text/event-stream; charset=utf-8");
  res.Set("Cache-Control", "no-cache, no-transform");
  res.Set("Connection", "keep-alive");
  res.Set("X-Accel-Buffering", "no");
  // The response body is the hub's stream, which stays open and receives the later events.
  res.stream = live_->Open();
  nlohmann::json hello = {{"hostname", Hostname()},
                          {"server_time", common::RFC3339Nano(common::Now())},
                          {"status", "connected"},
                          {"version", d_.Version}};
  // A "connected" event is offered at once, so the client gets something as soon as it subscribes,
  // before any real event.
  res.stream->Offer(std::make_shared<const std::string>(LiveHub::Format("connected", hello)));
  return res;
}

}  // namespace api
