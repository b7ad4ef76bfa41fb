#pragma once
// What decides the agent's cloud URL and its node discovery: the environment and build settings
// read once at start, the node manager's time limits, and discovery over the stored node list;
// also the synchroniser's loop timing as the environment may shorten it.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/node_status.h"
#include "cloud/syncer.h"
#include "common/error.h"
#include "db/store.h"

namespace agent {

// The node manager's limits and wake-ups; tests shorten them.
struct NodeTiming {
  using ms = std::chrono::milliseconds;
  ms StartDiscovery = std::chrono::seconds(7);  // discovery before the first cloud URL is chosen
  ms Failover = std::chrono::seconds(8);        // discovery when synchronisation keeps failing
  ms Maintain = std::chrono::seconds(10);       // the periodic check's discovery
  ms Diagnostic = std::chrono::seconds(12);     // the -nodes-diag report's discovery
  ms MaintainFirst = std::chrono::seconds(30);  // the periodic check's first wake after start
  ms MaintainEvery = std::chrono::minutes(10);  // and its period
  ms ProbeTimeout{0};                           // per discovery or health request; 0: their own 2.5 s
};

struct CloudSettings {
  std::string centralEnv;  // CENTRAL_API_URL, trimmed
  std::string cloudEnv;    // QUILLORA_CLOUD_URL, trimmed
  std::string buildURL;    // the build's default cloud URL, trimmed
  bool discoveryOff = false;            // QUILLORA_DISCOVERY
  std::vector<std::string> seeds;       // QUILLORA_NODES, then the build's seeds
  std::vector<std::string> anchors;     // CentralAnchors()
  // Tried last at start when nothing better answers: a cloud run on this computer in development.
  // Anything on this computer can answer there, so being found there vouches for nothing.
  std::vector<std::string> localClouds{"http://127.0.0.1:8787", "http://127.0.0.1:3000"};
  NodeTiming timing;
};
CloudSettings CloudSettingsFromEnv();

// The synchroniser's options: the defaults, unless QUILLORA_SYNC_INTERVAL_MS (for tests) gives the
// loop's base wait in milliseconds; its back-off ceilings then keep their ratio to that wait.
cloud::Options SyncOptionsFromEnv();

// The anchors of node discovery: the build's default cloud URL, then the built-in central API.
std::vector<std::string> CentralAnchors();

// Whether `raw` parses as a URL whose host is exactly 127.0.0.1, localhost or ::1 (any case,
// brackets and port ignored). Narrower than the cloud side's loopback rule: the other 127.x
// addresses do not count.
bool IsLoopbackURL(std::string_view raw);

// Node discovery over the anchors, the seeds and the stored node list, within `limit`; a
// success stores the refreshed list. "descoberta de nós desligada (QUILLORA_DISCOVERY=off)"
// when discovery is off.
common::Result<std::vector<cloud::NodeStatus>> DiscoverNodes(std::stop_token stop, db::LocalStore& store,
                                                             const CloudSettings& s, std::chrono::milliseconds limit);
// DiscoverNodes keeping only the nodes the agent may move to: those that may receive the kiosk's
// credential (`cloud::CredentialNodes`).
common::Result<std::vector<cloud::NodeStatus>> DiscoverCredentialNodes(std::stop_token stop, db::LocalStore& store,
                                                                       const CloudSettings& s,
                                                                       std::chrono::milliseconds limit);

}  // namespace agent
