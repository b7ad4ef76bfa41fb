// The USB printers the monitor sees, their events (a long poll) and a rescan.
#include <charconv>

#include "api/json_out.h"
#include "api/server.h"
#include "common/text.h"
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

// A long poll that holds no thread while it waits: the answer comes when the monitor reports an
// event after `since`, at the end of the wait, or at once when there is one already.
http::Response Server::handleUSBEvents(http::Request& req) {
  int64_t since = QueryInt(req, "since");
  const int64_t wait_s = QueryInt(req, "wait");
  const auto wait = wait_s <= 0 ? std::chrono::milliseconds(0)
                                : std::min<std::chrono::milliseconds>(d_.timing.usb_wait_max,
                                                                      std::chrono::seconds(std::min<int64_t>(wait_s, 3600)));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (d_.USB == nullptr) {
    auto none = [] {
      return JsonOut(200, {{"success", true}, {"events", nlohmann::json::array()}, {"printers", nlohmann::json::array()},
                           {"seq", 0}});
    };
    if (wait.count() <= 0) return none();
    // Nothing will ever happen here: answering at once would only make the page ask again at once.
    http::Response later;
    later.later = std::make_shared<http::LongPoll>(
        deadline, [none](bool final) -> std::optional<http::Response> { return final ? std::optional(none()) : std::nullopt; });
    return later;
  }
  // A sequence ahead of ours means the agent restarted and numbering began again.
  if (since > d_.USB->Snapshot().Seq) since = 0;
  auto answer = [this, since](bool final) -> std::optional<http::Response> {
    auto [events, snap] = d_.USB->Wait({}, since, std::chrono::milliseconds(0));
    if (events.empty() && !final) return std::nullopt;
    nlohmann::json v = usbView(snap);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : events) list.push_back(nlohmann::json(printer::ToJSON(e)));
    v["success"] = true;
    v["events"] = std::move(list);
    return JsonOut(200, v);
  };
  if (wait.count() <= 0) return *answer(true);
  auto poll = std::make_shared<http::LongPoll>(deadline, answer);
  usb_polls_->Add(poll);  // before the first look, so an event just after it still wakes the poll
  if (auto now = answer(false)) return std::move(*now);
  http::Response later;
  later.later = std::move(poll);
  return later;
}

http::Response Server::handleUSBRefresh(http::Request&) {
  if (d_.USB != nullptr) d_.USB->Refresh();
  return JsonOut(202, {{"success", true}});
}

}  // namespace api
