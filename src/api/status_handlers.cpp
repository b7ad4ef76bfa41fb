// The status summary the kiosk page polls and the setup wizard reads.
#include "api/json_out.h"
#include "api/records_json.h"
#include "api/server.h"
#include "api/storage_answers.h"
#include "common/log.h"

namespace api {

// Gets the counts from the store when there is one and hands them to StatsJSON. If GetStats fails,
// it logs the failure with `why` naming the caller and keeps a default-constructed db::Stats, so
// the members are still there. With no store it logs nothing and uses the same default.
nlohmann::json Server::statsJSON(std::string_view why) {
  db::Stats s;
  if (d_.Store != nullptr) {
    // The answer still goes out with what could be counted: the page must keep polling.
    if (auto got = d_.Store->GetStats()) {
      s = *got;
    } else {
      common::Logf("[Agent API] ⚠️ estatísticas indisponíveis ({}): {}", why, got.error());
    }
  }
  return StatsJSON(s);
}

http::Response Server::handleStatus(http::Request& req) {
  nlohmann::json stats = statsJSON("status");
  // Each setting is read once here, and the answer below reuses these copies.
  const std::string endpoint = config("endpoint_id"), event = config("event_id");
  const std::string event_name = config("event_name"), event_location = config("event_location");
  const bool onboarded = config("onboarding_completed") == "true";
  // Runs before Hostname() is read into the answer, so a configured hostname shows in this very
  // answer.
  if (const std::string host = config("hostname"); !host.empty()) SetHostname(host);
  // The printer probe ends when the request is stopped or when probe_limit has passed since now,
  // whichever comes first.
  const printer::PrinterState ps =
      defaultPrinterState(req.stop, std::chrono::steady_clock::now() + d_.timing.probe_limit);
  nlohmann::json printer = {{"name", ps.printer},
                            {"ready", ps.ready},
                            {"problem", ps.problem},
                            {"checked_at", common::RFC3339Nano(ps.checked_at)},
                            {"hardware", ps.hardware_status ? nlohmann::json(printer::ToJSON(*ps.hardware_status))
                                                            : nlohmann::json(nullptr)}};
  nlohmann::json update = d_.Updater != nullptr ? nlohmann::json(d_.Updater->Status())
                                                : nlohmann::json{{"enabled", false}};
  // Without a syncer a default cloud::State is reported, and "cloud_url" below is empty.
  const cloud::State sync = d_.Syncer != nullptr ? d_.Syncer->GetState() : cloud::State{};
  nlohmann::json answer = {{"success", true},
                           {"status", "online"},
                           {"hostname", Hostname()},
                           {"endpoint_id", endpoint},
                           {"event_id", event},
                           {"event_name", event_name},
                           {"event_location", event_location},
                           {"cloud_url", d_.Syncer != nullptr ? d_.Syncer->client().BaseURL() : std::string{}},
                           {"paired", !endpoint.empty() && !event.empty()},
                           {"onboarding_completed", onboarded},
                           {"store_managed", d_.StoreManaged},
                           {"totem_mode", currentTotemMode()},
                           {"printer", std::move(printer)},
                           {"sync", cloud::StateJSON(sync)},
                           {"usb", usbStatus()},
                           {"storage", StorageJSON(d_.Store != nullptr ? d_.Store->Storage() : db::LocalStore::StorageState{})},
                           {"version", d_.Version},
                           {"update", std::move(update)},
                           {"default_printer", ps.printer},
                           {"total_participants", stats["total_participants"]},
                           {"total_checked_in", stats["total_checked_in"]},
                           {"pending_sync", stats["pending_sync"]},
                           {"time", LocalTimeJSON(common::Now())}};
  answer["stats"] = std::move(stats);
  // The answer is always 200, even when the counts or the store were unavailable.
  return JsonOut(200, answer);
}

}  // namespace api
