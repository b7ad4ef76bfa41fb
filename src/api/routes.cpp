// The route table: every path the local server answers, whether it needs the agent key, the body
// it takes, which of them wait on the cloud (and are bounded), and the lane each handler runs in.
#include "api/json_out.h"
#include "api/server.h"

namespace api {

http::Lane Server::RouteLane(std::string_view method, std::string_view path) {
  const bool get = method == "GET" || method == "HEAD";
  // The health answer is made from memory: it never waits, so it needs no thread at all.
  if (get && path == "/health") return http::Lane::kInline;
  // What a visitor at the kiosk waits on: never queued behind requests busy elsewhere.
  if ((get && path == "/api/v1/bootstrap") ||
      (method == "POST" && (path == "/api/v1/checkin" || path == "/api/v1/checkin/preview")))
    return http::Lane::kFront;
  return http::Lane::kWorker;
}

http::Handler Server::bounded(http::Handler h) {
  return [this, h = std::move(h)](http::Request& req) -> http::Response {
    if (slow_running_.fetch_add(1) >= d_.timing.slow_routes) {
      slow_running_.fetch_sub(1);
      return JsonError(503, "o agente já está atendendo outras operações demoradas; tente de novo em instantes");
    }
    struct Release {
      std::atomic<int>& n;
      ~Release() { n.fetch_sub(1); }
    } release{slow_running_};
    return h(req);
  };
}

void Server::BuildRoutes() {
  router_ = std::make_unique<http::Router>();
  keyed_ = std::make_unique<http::Router>();
  auto& rt = *router_;
  auto bind = [this](http::Response (Server::*fn)(http::Request&)) {
    return [this, fn](http::Request& r) { return (this->*fn)(r); };
  };
  // Bodies are for callers with the key: the open routes take none. Every key route of POST takes
  // a JSON body, an empty object at least (the setup wizard sends one with its test print); no
  // route of GET takes one.
  const size_t json = d_.http.body_limit;
  auto keyWith = [&](const char* method, const char* path, size_t body, http::Handler h) {
    rt.Add(method, path, requireKey(std::move(h)), body);
    keyed_->Add(method, path, nullptr);
  };
  auto key = [&](const char* method, const char* path, http::Handler h) {
    keyWith(method, path, std::string_view(method) == "POST" ? json : 0, std::move(h));
  };
  // Key routes that wait on the cloud for seconds.
  auto slow = [&](const char* method, const char* path, http::Handler h) { key(method, path, bounded(std::move(h))); };

  rt.Add("GET", "/", bind(&Server::handlePage));
  rt.Add("GET", "/health", bind(&Server::handleHealth));
  rt.Add("GET", "/api/v1/bootstrap", bind(&Server::handleBootstrap));
  key("GET", "/api/v1/status", bind(&Server::handleStatus));
  key("GET", "/api/v1/live", bind(&Server::handleAgentLiveStream));
  key("GET", "/api/v1/live/stream", bind(&Server::handleAgentLiveStream));
  key("POST", "/api/v1/onboarding/complete", bind(&Server::handleOnboardingComplete));
  key("GET", "/api/v1/map", bind(&Server::handleMapGet));
  key("GET", "/api/v1/kiosk-config", bind(&Server::handleKioskConfigGet));
  // The kiosk configuration document may carry pictures.
  keyWith("POST", "/api/v1/kiosk-config", 8u << 20, bind(&Server::handleKioskConfigSet));
  key("GET", "/api/v1/totem/mode", bind(&Server::handleTotemModeGet));
  key("POST", "/api/v1/totem/mode", bind(&Server::handleTotemModeSet));
  key("POST", "/api/v1/totem-mode", bind(&Server::handleTotemModeSet));
  key("GET", "/api/v1/printers", bind(&Server::handlePrinters));
  key("GET", "/api/v1/usb", bind(&Server::handleUSB));
  key("GET", "/api/v1/usb/events", bind(&Server::handleUSBEvents));
  key("POST", "/api/v1/printer/default", bind(&Server::handleSetDefaultPrinter));
  key("GET", "/api/v1/printer/media", bind(&Server::handleMediaGet));
  key("POST", "/api/v1/printer/media", bind(&Server::handleMediaSet));
  key("POST", "/api/v1/printer/thermal-mode", bind(&Server::handleThermalMode));
  key("POST", "/api/v1/printer/calibrate", bind(&Server::handleCalibrate));
  key("GET", "/api/v1/printer/fonts", bind(&Server::handleFontsGet));
  key("POST", "/api/v1/printer/fonts", bind(&Server::handleFontsSet));
  key("POST", "/api/v1/printer/fonts/sample", bind(&Server::handleFontsSample));
  key("POST", "/api/v1/usb/refresh", bind(&Server::handleUSBRefresh));
  key("POST", "/api/v1/checkin/preview", bind(&Server::handleCheckinPreview));
  key("POST", "/api/v1/checkin", bind(&Server::handleCheckin));
  key("POST", "/api/v1/reprint", bind(&Server::handleReprint));
  key("POST", "/api/v1/self-register", bind(&Server::handleSelfRegister));  // the store only: no cloud call
  slow("GET", "/api/v1/kiosk/event-page", bind(&Server::handleKioskPage));
  key("GET", "/api/v1/qr", bind(&Server::handleQR));
  key("POST", "/api/v1/print/test", bind(&Server::handlePrintTest));
  key("POST", "/api/v1/print", bind(&Server::handlePrintRaw));
  key("POST", "/print", bind(&Server::handlePrintRaw));
  key("GET", "/api/v1/print/jobs", bind(&Server::handleJobList));
  key("GET", "/api/v1/print/jobs/{id}", bind(&Server::handleJobGet));
  key("POST", "/api/v1/print/jobs/{id}/retry", bind(&Server::handleJobRetry));
  key("POST", "/api/v1/print/jobs/{id}/cancel", bind(&Server::handleJobCancel));
  slow("POST", "/api/v1/pair", bind(&Server::handlePair));
  slow("POST", "/api/v1/cloud/discover", bind(&Server::handleCloudDiscover));
  slow("POST", "/api/v1/sync", bind(&Server::handleSync));
  key("POST", "/api/v1/sync/retry-rejected", bind(&Server::handleRetryRejected));
  key("GET", "/api/v1/update/status", bind(&Server::handleUpdateStatus));
  slow("POST", "/api/v1/update/check", bind(&Server::handleUpdateCheck));
  slow("POST", "/api/v1/update/apply", bind(&Server::handleUpdateApply));
}

}  // namespace api
