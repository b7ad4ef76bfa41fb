/*
 * Picks the cloud base URL at start, labels a discovered node for the start-up log, records who
 * vouched for each configured URL, and lists the trusted hosts. ResolveCloudURL tries node
 * discovery when nothing explicit was given. It then probes an ordered candidate list and finally
 * falls back offline to the first non-empty configured value. A discovered or probed winner is
 * saved as central_url for the next start.
 */
#include "cloud_url.h"

#include "cloud/client.h"
#include "cloud/cloud_trust.h"
#include "cloud/health.h"
#include "cloud/pairing.h"
#include "common/build_config.h"
#include "common/env.h"
#include "common/log.h"
#include "common/text.h"

namespace agent {

// Example: latency 12, name "Nó A", region "sp" and 2 live nodes give "nó descoberto
// automaticamente (12 ms, Nó A/sp, 2 nó(s) no ar)". A region without a name is dropped.
std::string DiscoveredSource(const cloud::NodeStatus& best, size_t live) {
  std::string suffix;
  if (!best.name.empty()) {
    suffix = ", " + best.name;
    if (!best.region.empty()) suffix += "/" + best.region;
  }
  return fmt::format("nó descoberto automaticamente ({} ms{}, {} nó(s) no ar)", best.latency_ms, suffix, live);
}

CloudChoice ResolveCloudURL(std::stop_token stop, db::LocalStore& store, const AgentConfig& cfg,
                            const CloudSettings& s) {
  std::string flag(common::TrimSpace(cfg.centralURL));
  // The -central value counts as explicit only when it was given on the command line; its default
  // is still tried, last, among the candidates.
  std::string cmdline = cfg.centralFlagSet ? flag : "";
  // CENTRAL_API_URL wins over QUILLORA_CLOUD_URL when both are set.
  std::string env = s.centralEnv.empty() ? s.cloudEnv : s.centralEnv;
  bool explicitURL = !cmdline.empty() || !env.empty();
  std::string saved(common::TrimSpace(store.GetConfig("central_url").value_or("")));

  if (!explicitURL) {
    auto ranked = DiscoverCredentialNodes(stop, store, s, s.timing.StartDiscovery);
    if (ranked) {
      const cloud::NodeStatus& best = ranked->front();
      store.SetConfig("central_url", best.url);
      // A discovered choice is not forced, so the node manager may later move away from it.
      return {best.url, DiscoveredSource(best, ranked->size()), false};
    }
    // A discovery failure is only logged; the choice falls through to probing the candidates.
    common::Logf("ℹ️ Descoberta de PoPs: {}. Usando a última URL conhecida.", ranked.error());
  }

  // The cloud the stored pairing vouched for comes before the saved URL: whatever answered last
  // time, a restart goes back to the cloud that holds the kiosk's pairing.
  cloud::PairedClouds paired = cloud::StoredPairedClouds(store);
  std::vector<std::string> candidates;
  for (const std::string* c :
       std::initializer_list<const std::string*>{&cmdline, &env, &paired.edge, &paired.cloud, &saved, &s.buildURL}) {
    // Empty values are skipped, and duplicates are kept and probed in order.
    if (!c->empty()) candidates.push_back(*c);
  }
  candidates.insert(candidates.end(), s.localClouds.begin(), s.localClouds.end());
  candidates.push_back(flag);
  // A zero ProbeTimeout means the health probe's own default.
  auto probe = s.timing.ProbeTimeout.count() > 0 ? s.timing.ProbeTimeout : cloud::kHealthProbeTimeout;
  if (auto found = cloud::DiscoverCloudURL(stop, candidates, probe); found.found) {
    store.SetConfig("central_url", found.url);
    // Rounds to the nearest millisecond, taking the count as nanoseconds: 1499999 gives 1 ms and
    // 1500000 gives 2 ms.
    auto ms = std::chrono::milliseconds((found.latency.count() + 500000) / 1000000);
    // The result is forced whenever an explicit value exists, even when another candidate answered
    // first.
    return {found.url, fmt::format("auto-descoberto ({})", common::FormatDuration(ms)), explicitURL};
  }

  if (!cmdline.empty()) return {cloud::TrimBaseURL(cmdline), "flag -central (offline no boot)", true};
  if (!env.empty()) return {cloud::TrimBaseURL(env), "variável de ambiente (offline no boot)", true};
  // Offline, the saved URL is returned without being rewritten, while the build's URL below is
  // stored so that later starts find it saved.
  if (!saved.empty()) return {cloud::TrimBaseURL(saved), "configuração salva no SQLite (offline no boot)", false};
  if (!s.buildURL.empty()) {
    std::string url = cloud::TrimBaseURL(s.buildURL);
    store.SetConfig("central_url", url);
    return {url, "DefaultCloudURL do binário (offline no boot)", false};
  }
  return {cloud::TrimBaseURL(flag), "padrão local (aguardando pareamento/rede)", false};
}

void NameSettingsClouds(const AgentConfig& cfg, const CloudSettings& s) {
  auto name = [](const std::string& url, cloud::NamedBy by) {
    if (!common::TrimSpace(url).empty()) cloud::NameCloudURL(url, by);
  };
  // The operator's word, when nobody else could have put it there.
  auto byOperator = [&](const char* key) {
    // A value that an open .env set gets only build-level trust, not the operator's.
    return cfg.envFromOpenFiles.contains(key) ? cloud::NamedBy::kBuild : cloud::NamedBy::kSettings;
  };
  if (cfg.centralFlagSet) name(cfg.centralURL, cloud::NamedBy::kSettings);
  name(s.centralEnv, byOperator("CENTRAL_API_URL"));
  name(s.cloudEnv, byOperator("QUILLORA_CLOUD_URL"));
  for (const auto* list : {&s.anchors, &s.seeds}) {
    for (const auto& url : *list) name(url, cloud::NamedBy::kBuild);
  }
  name(s.buildURL, cloud::NamedBy::kBuild);
}

std::vector<std::string> TrustedHostsFromBuild() {
  std::vector<std::string> hosts = common::SplitCSV(build::kDefaultTrustedHosts);
  // Build hosts come first, then the comma-separated entries of QUILLORA_TRUSTED_HOSTS, then the
  // default cloud URL as a whole URL rather than a bare host.
  for (auto& h : common::SplitCSV(common::EnvOr("QUILLORA_TRUSTED_HOSTS", ""))) hosts.push_back(h);
  std::string cloudURL(common::TrimSpace(build::kDefaultCloudURL));
  if (!cloudURL.empty()) hosts.push_back(cloudURL);
  return hosts;
}

}  // namespace agent
