/*
 * Converts the polled install progress into the page's JSON and decodes the reports the elevated
 * child posts. ToJSON always writes the status fields and the steps object, and adds error,
 * denied, detail and result only when they carry something. DecodeReport accepts a JSON object
 * whose known members are each absent, null or of the expected type, and rejects the whole report
 * otherwise.
 */
#include "setupui/progress.h"

#include "common/json_read.h"

namespace setupui {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json ToJSON(const Progress& p) {
  ordered_json steps = ordered_json::object();
  // std::map iterates in key order, so the page receives the steps sorted by step id, not in the
  // order they were reported.
  for (const auto& [id, s] : p.steps) {
    ordered_json st = {{"status", s.status}};
    if (!s.detail.empty()) st["detail"] = s.detail;
    steps[id] = std::move(st);
  }
  ordered_json out = {{"started", p.started}, {"mode", p.mode}, {"steps", std::move(steps)},
                      {"done", p.done},       {"ok", p.ok}};
  if (!p.error.empty()) out["error"] = p.error;
  if (p.denied) out["denied"] = true;
  // Unlike denied, waiting is written every time, even when false.
  out["waiting"] = p.waiting;
  if (p.result) {
    out["result"] = {{"healthy", p.result->healthy}, {"migrated", p.result->migrated}, {"version", p.result->version}};
  }
  return out;
}

namespace {

// A member that is absent or null keeps its default; any other wrong type fails the decoding.
bool Text(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Follows the same rule as Text, for booleans: a number, or the string "true", fails.
bool Flag(const json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// The object member `key` when present; false when it has another type.
bool Object(const json& obj, const char* key, const json*& out) {
  out = nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  // The pointer refers into obj, so it is valid only while the parsed document lives.
  out = &*it;
  return true;
}

}  // namespace

std::optional<ChildReport> DecodeReport(std::string_view body) {
  json doc = common::ParseJSONOrDiscarded(body);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  ChildReport r;
  const json* ev = nullptr;
  const json* res = nullptr;
  // Both nested members are type-checked before either is read, so a string result fails the
  // report even when event is fine.
  if (!Object(doc, "event", ev) || !Object(doc, "result", res)) return std::nullopt;
  if (ev != nullptr) {
    installer::Event e;
    if (!Text(*ev, "step", e.step) || !Text(*ev, "status", e.status) || !Text(*ev, "detail", e.detail)) return std::nullopt;
    r.event = std::move(e);
  }
  if (res != nullptr) {
    installer::Result x;
    if (!Flag(*res, "healthy", x.healthy) || !Flag(*res, "migrated", x.migrated) || !Text(*res, "version", x.version))
      return std::nullopt;
    r.result = std::move(x);
  }
  // Members not listed here are ignored; an empty object decodes to a report with no event, no
  // result and every flag false.
  if (!Flag(doc, "final", r.final) || !Flag(doc, "ok", r.ok) || !Text(doc, "error", r.error) || !Flag(doc, "beat", r.beat))
    return std::nullopt;
  return r;
}

}  // namespace setupui
