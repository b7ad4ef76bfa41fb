/*
 * Turns a parsed hardware status and a target's last readiness check into JSON. It adds members
 * one by one on an ordered_json, so a dump keeps that order.
 */
#include "printer/status_json.h"

namespace printer {

nlohmann::ordered_json ToJSON(const Status& st) {
  nlohmann::ordered_json j;
  j["known"] = st.known;
  j["paper_out"] = st.paper_out;
  j["paused"] = st.paused;
  j["head_up"] = st.head_up;
  j["ribbon_out"] = st.ribbon_out;
  j["over_temp"] = st.over_temp;
  j["under_temp"] = st.under_temp;
  j["buffer_full"] = st.buffer_full;
  j["labels_remaining"] = st.labels_remaining;
  j["label_length_dots"] = st.label_length_dots;
  j["thermal_transfer"] = st.thermal_transfer;
  j["print_mode"] = st.print_mode;
  return j;
}

nlohmann::ordered_json ToJSON(const PrinterState& ps) {
  nlohmann::ordered_json j;
  j["printer"] = ps.printer;
  j["ready"] = ps.ready;
  // An empty problem leaves the member out rather than writing an empty string.
  if (!ps.problem.empty()) j["problem"] = ps.problem;
  j["checked_at"] = common::RFC3339Nano(ps.checked_at);
  // With no status read, the hardware_status member is missing entirely.
  if (ps.hardware_status) j["hardware_status"] = ToJSON(*ps.hardware_status);
  return j;
}

}  // namespace printer
