#pragma once
// The cloud base URL the synchroniser starts with, and how sure that choice is.

#include <stop_token>
#include <string>
#include <vector>

#include "agent_config.h"
#include "cloud/node_status.h"
#include "cloud_settings.h"
#include "db/store.h"

namespace agent {

struct CloudChoice {
  std::string url;
  std::string source;   // why this URL, for the start-up log
  bool forced = false;  // fixed by the operator: no automatic change
};

// Chooses the cloud URL at start, in this order:
//  1. nothing explicit (no -central on the command line, no CENTRAL_API_URL or
//     QUILLORA_CLOUD_URL): node discovery; the best of the live nodes that may receive the
//     kiosk's credential wins and is saved;
//  2. the first healthy of: the explicit values, the clouds the stored pairing vouched for, the
//     saved `central_url`, the build's default cloud URL, the local development clouds, the
//     -central value; saved, and forced when an explicit value exists;
//  3. offline: the explicit value (forced), the saved one, the build's (then saved), else the
//     -central default.
// A stop request cuts discovery and probes short.
CloudChoice ResolveCloudURL(std::stop_token stop, db::LocalStore& store, const AgentConfig& cfg,
                            const CloudSettings& settings);

// "nó descoberto automaticamente (12 ms, Nó A/sp, 2 nó(s) no ar)".
std::string DiscoveredSource(const cloud::NodeStatus& best, size_t live);

// Vouches for the clouds the operator named at run time: the -central value when given on the
// command line, CENTRAL_API_URL and QUILLORA_CLOUD_URL unless a `.env` anyone may change set them.
// The build's default cloud URL, the anchors, the node seeds and those open `.env` values name
// only https URLs off this computer (cloud_trust.h); the -central default and the development
// clouds tried last name nothing. Which URL the agent follows is `ResolveCloudURL`'s choice.
void NameSettingsClouds(const AgentConfig& cfg, const CloudSettings& settings);

// The hosts trusted as clouds besides loopback: the build's list, QUILLORA_TRUSTED_HOSTS, then the
// build's default cloud URL.
std::vector<std::string> TrustedHostsFromBuild();

}  // namespace agent
