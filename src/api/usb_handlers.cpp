// The USB printers the monitor sees, their events (a long poll) and a rescan.
#include <charconv>

#include "api/json_out.h"
#include "api/server.h"
#include "api/stop_within.h"
#include "common/text.h"
#include "common/wake.h"
#include "printer/targets.h"
#include "printer/usb/usb_records.h"

namespace api {

namespace {

// A whole decimal number (sign allowed); 0 for anything else.
int64_t QueryInt(const http::Request& req, std::string_view name) {
  const std::string raw = req.Query(name);
  std::string_view v = common::TrimSpace(raw);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc{} || end != v.data() + v.size()) return 0;
  return n;
}

}  // namespace

nlohmann::json Server::usbView(const printer::USBSnapshot& snap) {
  const std::string target = d_.Printers != nullptr ? d_.Printers->DefaultPrinter() : std::string{};
  nlohmann::json printers = nlohmann::json::array();
  for (const auto& p : snap.Printers) printers.push_back(nlohmann::json(printer::ToJSON(p)));
  nlohmann::json v = {{"printers", std::move(printers)},
                      {"seq", snap.Seq},
                      {"updated_at", common::RFC3339Nano(snap.UpdatedAt)},
                      {"default_target", target}};
  if (auto active = printer::PickUSBForTarget(snap.Printers, target)) v["active"] = nlohmann::json(printer::ToJSON(*active));
  return v;
}

nlohmann::json Server::usbStatus() {
  if (d_.USB == nullptr) return {{"monitor", "disabled"}, {"printers", nlohmann::json::array()}, {"seq", 0}};
  return usbView(d_.USB->Snapshot());
}

http::Response Server::handleUSB(http::Request&) {
  nlohmann::json v = usbStatus();
  v["success"] = true;
  return JsonOut(200, v);
}

http::Response Server::handleUSBEvents(http::Request& req) {
  int64_t since = QueryInt(req, "since");
  const int64_t wait_s = QueryInt(req, "wait");
  const auto wait = wait_s <= 0 ? std::chrono::milliseconds(0)
                                : std::min<std::chrono::milliseconds>(d_.timing.usb_wait_max,
                                                                      std::chrono::seconds(std::min<int64_t>(wait_s, 3600)));
  if (d_.USB == nullptr) {
    // Nothing will ever happen here: answering at once would only make the page ask again at once.
    if (wait.count() > 0) (void)common::SleepFor(req.stop, wait);
    return JsonOut(200, {{"success", true}, {"events", nlohmann::json::array()}, {"printers", nlohmann::json::array()},
                         {"seq", 0}});
  }
  // A sequence ahead of ours means the agent restarted and numbering began again.
  if (since > d_.USB->Snapshot().Seq) since = 0;
  StopWithin cut(req.stop, d_.timing.usb_wait_limit);
  auto [events, snap] = d_.USB->Wait(cut.token(), since, wait);
  nlohmann::json v = usbView(snap);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : events) list.push_back(nlohmann::json(printer::ToJSON(e)));
  v["success"] = true;
  v["events"] = std::move(list);
  return JsonOut(200, v);
}

http::Response Server::handleUSBRefresh(http::Request&) {
  if (d_.USB != nullptr) d_.USB->Refresh();
  return JsonOut(202, {{"success", true}});
}

}  // namespace api
