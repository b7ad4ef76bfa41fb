// The presence report (ping) of every cycle.
#include <ctime>

#include <fmt/format.h>

#include "cloud/health.h"
#include "cloud/syncer.h"
#include "common/json_out.h"
#include "platform/system.h"

namespace cloud {
namespace {

std::string HostNameOrDefault() {
  std::string h = platform::HostName();
  return h.empty() ? "Totem-Local" : h;
}

// Local time with its UTC offset, no fraction: 2024-05-01T09:30:00-03:00 (Z at offset zero).
std::string LocalTimeText() { return common::LocalRFC3339(std::time(nullptr)); }

}  // namespace

common::Status Syncer::Ping(std::stop_token stop, const Credentials& c) {
  std::string version;
  ReportFn report;
  {
    std::lock_guard lock(mu_);
    version = version_;
    report = status_fn_;
  }
  nlohmann::ordered_json body;
  body["endpoint_id"] = c.EndpointID;
  body["tenant_id"] = c.TenantID;
  body["status"] = "ONLINE";
  body["hostname"] = HostNameOrDefault();
  body["local_time"] = LocalTimeText();
  body["agent_version"] = version;
  if (report) {
    nlohmann::json printer = report(stop, std::chrono::steady_clock::now() + opts_.timing.PrinterReportTimeout);
    body["printer"] = printer.is_object() ? printer : nlohmann::json::object();
  }
  std::string base = TrimBaseURL(client_->BaseURL());
  if (!base.empty()) {
    HealthResult h = ProbeHealth(stop, base, opts_.timing.LinkProbeTimeout);
    int64_t ms = 0;
    if (h.ok) ms = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(h.latency).count());
    body["link"] = {{"url", base}, {"latency_ms", ms}, {"health_ok", h.ok}};
  }
  // Printer names and models come from devices: invalid bytes are replaced, never a failed ping.
  auto res = client_->Do(stop, "POST", "/api/v1/sync/ping", c.Token, common::EncodeJSON(body), opts_.timing.PingTimeout);
  if (!res) return common::Fail(res.error());
  return {};
}

}  // namespace cloud
