#pragma once
// The run mode: builds every subsystem in order, serves until told to stop, and takes everything
// down again in order. The console and the service share it.

#include <chrono>
#include <functional>
#include <stop_token>

#include "agent_config.h"
#include "common/error.h"
#include "platform/system.h"

namespace agent {

// What the run hears from the one who started it, besides the stop request; either may be unset.
struct RunHooks {
  // Called once the server holds its port.
  std::function<void()> serving;
  // Read once the stop came: how long the server lets the requests in flight finish (10 s when
  // unset). A system shutdown leaves the whole run only a few seconds, the store's close included.
  std::function<std::chrono::milliseconds()> serverGrace;
};

// Returns when `stop` is requested (no error), when the HTTP server fails (its error), or with a
// start-up error. Every thread it starts is joined before it returns.
common::Status RunAgent(std::stop_token stop, const AgentConfig& cfg, platform::System& sys, const RunHooks& hooks = {});

}  // namespace agent
