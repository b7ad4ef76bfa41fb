#pragma once
// The demonstration's canned agent: answers after fixed delays, with one Zebra printer and one
// event, so a newcomer can walk through the wizard with no cloud, printer, agent or permission.
//
// Thread-safety: every method may be called from any task (its own mutex); the delays run before
// the mutex is taken.

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "setupui/config.h"

namespace setupui {

class DemoAgent {
 public:
  DemoAgent(DemoTiming t, std::function<Clock::time_point()> now) : timing_(t), now_(std::move(now)) {}

  // GET /api/agent.
  nlohmann::ordered_json State();
  // The printers before the install: none until a while after the first question.
  nlohmann::ordered_json PrintersBefore();
  // POST /api/agent/pair and /api/code/preview with a cleaned code (after their delays).
  nlohmann::ordered_json Pair(const std::string& code, std::stop_token stop);
  nlohmann::ordered_json Preview(const std::string& code, std::stop_token stop);
  // The simulated install is over: the agent answers, its printer plugs in a moment later.
  void Installed();

  static nlohmann::ordered_json Printer();

 private:
  const DemoTiming timing_;
  std::function<Clock::time_point()> now_;
  std::mutex mu_;
  bool online_ = false;
  bool paired_ = false;
  std::string event_;
  std::optional<Clock::time_point> plugged_, prePlug_;
};

}  // namespace setupui
