#pragma once
// The run mode: builds every subsystem in order, serves until told to stop, and takes everything
// down again in order. The console and the service share it.

#include <functional>
#include <stop_token>

#include "agent_config.h"
#include "common/error.h"
#include "platform/system.h"

namespace agent {

// Returns when `stop` is requested (no error), when the HTTP server fails (its error), or with a
// start-up error. Every thread it starts is joined before it returns. `serving` (when set) is
// called once the server holds its port.
common::Status RunAgent(std::stop_token stop, const AgentConfig& cfg, platform::System& sys,
                        const std::function<void()>& serving = {});

}  // namespace agent
