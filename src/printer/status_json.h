#pragma once
// JSON forms of the printer's hardware status and of a target's last readiness check, members in
// the order the local API shows them.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/timefmt.h"
#include "printer/status.h"

namespace printer {

// The last readiness check of one target.
struct PrinterState {
  std::string printer;                     // the target text
  bool ready = false;                      // the check returned no error
  std::string problem;                     // the not-ready reason or the check's error; empty when ready
  common::Time checked_at{};               // when the check ended (UTC)
  std::optional<Status> hardware_status;   // only when the check read a known hardware status
};

// known, paper_out, paused, head_up, ribbon_out, over_temp, under_temp, buffer_full,
// labels_remaining, label_length_dots, thermal_transfer, print_mode (the raw answer is left out).
nlohmann::ordered_json ToJSON(const Status& st);
// printer, ready, problem (when not empty), checked_at (RFC 3339, UTC), hardware_status (when present).
nlohmann::ordered_json ToJSON(const PrinterState& ps);

}  // namespace printer
