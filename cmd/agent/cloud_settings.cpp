/*
 * Gathers the agent's cloud settings once from the environment and the build, derives the
 * synchroniser's loop timing from an optional test variable, and runs node discovery over the
 * stored node list. CloudSettingsFromEnv fills the struct that DiscoverNodes and
 * DiscoverCredentialNodes then read. A discovery that returns nodes writes the node list back to
 * the store.
 */
#include "cloud_settings.h"

#include <cstdlib>

#include "cloud/known_pops.h"
#include "cloud/node_discovery.h"
#include "cloud/node_registry.h"
#include "cloud/node_settings.h"
#include "cloud/node_url.h"
#include "common/build_config.h"
#include "common/env.h"
#include "common/text.h"

namespace agent {

CloudSettings CloudSettingsFromEnv() {
  CloudSettings s;
  s.centralEnv = common::EnvOr("CENTRAL_API_URL", "");
  s.cloudEnv = common::EnvOr("QUILLORA_CLOUD_URL", "");
  s.buildURL = std::string(common::TrimSpace(build::kDefaultCloudURL));
  s.discoveryOff = cloud::DiscoveryDisabled();
  s.seeds = cloud::NodeSeeds();
  s.anchors = CentralAnchors();
  return s;
}

cloud::Options SyncOptionsFromEnv() {
  cloud::Options o;
  const std::string raw = common::EnvOr("QUILLORA_SYNC_INTERVAL_MS", "");
  char* end = nullptr;
  const long long ms = raw.empty() ? 0 : std::strtoll(raw.c_str(), &end, 10);
  // Only a whole positive decimal up to an hour changes anything. Empty, zero, negative, trailing
  // text such as "500ms", or a value too big for strtoll (it returns LLONG_MAX, which fails the
  // bound) all leave the defaults.
  if (ms <= 0 || ms > 3600000 || end == nullptr || *end != '\0') return o;  // at most an hour
  cloud::Timing& t = o.timing;
  const auto scaled = [&](std::chrono::milliseconds def) {
    // Keeps each ceiling's ratio to the default interval, multiplying before dividing so whole
    // milliseconds survive: as the test expects, 500 gives a MaxBackoff of 10000 ms and a pending
    // cap of 1000 ms.
    return std::chrono::milliseconds(def.count() * ms / std::chrono::milliseconds(t.Interval).count());
  };
  t.MaxBackoff = scaled(t.MaxBackoff);
  t.PendingBackoffCap = scaled(t.PendingBackoffCap);
  // Interval is replaced last because scaled divides by the default interval still held in t.
  t.Interval = std::chrono::milliseconds(ms);
  return o;
}

std::vector<std::string> CentralAnchors() {
  return cloud::CentralAnchors({std::string(common::TrimSpace(build::kDefaultCloudURL))});
}

bool IsLoopbackURL(std::string_view raw) {
  auto p = cloud::ParseURL(raw);
  if (!p) return false;
  std::string host = common::AsciiLower(p->host);
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

common::Result<std::vector<cloud::NodeStatus>> DiscoverNodes(std::stop_token stop, db::LocalStore& store,
                                                             const CloudSettings& s, std::chrono::milliseconds limit) {
  // Fails before the store is read, so with discovery off the cached node list is neither used nor
  // rewritten.
  if (s.discoveryOff) return common::Fail("descoberta de nós desligada (QUILLORA_DISCOVERY=off)");
  cloud::DiscoverOptions o;
  o.Anchors = s.anchors;
  o.Seeds = s.seeds;
  o.Cached = cloud::LoadKnownPoPs(store);
  o.ProbeTimeout = s.timing.ProbeTimeout;
  // The deadline is fixed once here, so limit bounds the whole discovery rather than each probe.
  o.Deadline = std::chrono::steady_clock::now() + limit;
  auto ranked = cloud::DiscoverNodes(stop, o);
  // The store is written only after a non-empty ranking, so a failed or empty discovery leaves
  // what it held.
  if (ranked && !ranked->empty()) cloud::SaveKnownPoPs(store);
  return ranked;
}

common::Result<std::vector<cloud::NodeStatus>> DiscoverCredentialNodes(std::stop_token stop, db::LocalStore& store,
                                                                       const CloudSettings& s,
                                                                       std::chrono::milliseconds limit) {
  // The store update happens inside DiscoverNodes, before the credential filter is applied.
  return cloud::CredentialNodes(DiscoverNodes(stop, store, s, limit));
}

}  // namespace agent
