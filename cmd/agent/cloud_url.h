#pragma once
// The cloud base URL the synchroniser starts with, and how sure that choice is.

#include <string>
#include <vector>

#include "agent_config.h"
#include "db/store.h"

namespace agent {

struct CloudChoice {
  std::string url;
  std::string source;   // why this URL, for the start-up log
  bool forced = false;  // fixed by the operator: no automatic change
};

// The first that applies: -central on the command line, CENTRAL_API_URL or QUILLORA_CLOUD_URL, the
// saved `central_url`, the build's default cloud URL (then saved), else the -central default.
// Trailing slashes are removed.
CloudChoice ResolveCloudURL(db::LocalStore& store, const AgentConfig& cfg);

// The hosts trusted as clouds besides loopback: the build's list, QUILLORA_TRUSTED_HOSTS, then the
// build's default cloud URL.
std::vector<std::string> TrustedHostsFromBuild();

}  // namespace agent
