#pragma once
// The run mode: builds every subsystem in order, serves until told to stop, and takes everything
// down again in order. The console and the service share it.

#include <stop_token>

#include "agent_config.h"
#include "common/error.h"
#include "platform/system.h"

namespace agent {

// Returns when `stop` is requested (no error), when the HTTP server fails (its error), or with a
// start-up error. Every thread it starts is joined before it returns.
common::Status RunAgent(std::stop_token stop, const AgentConfig& cfg, platform::System& sys);

}  // namespace agent
