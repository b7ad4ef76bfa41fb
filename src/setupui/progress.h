#pragma once
// The install progress the page polls, and the reports the elevated child posts.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "installer/options.h"

namespace setupui {

struct StepState {
  std::string status;  // "run", "ok", "warn" or "fail"
  std::string detail;
};

struct Progress {
  bool started = false;
  std::string mode;  // "totem" or "balcao"
  std::map<std::string, StepState> steps;
  bool done = false;
  bool ok = false;
  std::string error;
  bool denied = false;   // the permission was refused or never given
  bool waiting = false;  // the elevated child has not reported yet
  std::optional<installer::Result> result;
};

// {"started", "mode", "steps", "done", "ok", "error"?, "denied"?, "waiting", "result"?}.
nlohmann::ordered_json ToJSON(const Progress& p);

// One report of the child: every member optional.
struct ChildReport {
  std::optional<installer::Event> event;
  std::optional<installer::Result> result;
  bool final = false;
  bool ok = false;
  std::string error;
  bool beat = false;
};

// Decodes a report body; nullopt when it is not JSON or a member has the wrong type.
std::optional<ChildReport> DecodeReport(std::string_view body);

}  // namespace setupui
