// The kiosk's link with the cloud: pairing by code, the choice of cloud URL or relay node.
#include "api/json_out.h"
#include "api/node_env.h"
#include "api/records_json.h"
#include "api/server.h"
#include "api/stop_within.h"
#include "cloud/cloud_move.h"
#include "cloud/cloud_trust.h"
#include "cloud/health.h"
#include "cloud/known_pops.h"
#include "cloud/node_discovery.h"
#include "cloud/node_settings.h"
#include "cloud/node_registry.h"
#include "cloud/node_url.h"
#include "common/log.h"
#include "common/text.h"

namespace api {

namespace {

// Node discovery over the anchors' directories, the operator's seeds and the known nodes, within
// the caller's stop token.
common::Result<std::vector<cloud::NodeStatus>> Discover(std::stop_token stop, std::vector<std::string> anchors) {
  cloud::DiscoverOptions opt;
  opt.Anchors = std::move(anchors);
  opt.Seeds = cloud::NodeSeeds();
  opt.Cached = cloud::KnownPoPs();
  // Only a node the kiosk's token may go to is one to move to.
  return cloud::CredentialNodes(cloud::DiscoverNodes(stop, opt));
}

std::string NodeLabel(const cloud::NodeStatus& n) { return n.central ? "API central" : "PoP " + n.name; }

std::string Trimmed(std::string_view s) { return std::string(common::TrimSpace(s)); }

std::string WithoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

http::Response NoSyncer() { return JsonError(503, "sincronização com a nuvem indisponível neste agente"); }

}  // namespace

void Server::preferPoPNow(std::stop_token stop) {
  if (d_.Syncer == nullptr || NodeDiscoveryOff()) return;
  const std::string base = d_.Syncer->client().BaseURL();
  if (cloud::IsLoopbackURL(base)) return;
  StopWithin limit(stop, d_.timing.node_choice);
  auto nodes = Discover(limit.token(), cloud::CentralAnchors({}));
  if (!nodes || nodes->empty()) return;
  cloud::SaveKnownPoPs(*d_.Store);
  const cloud::NodeStatus& best = nodes->front();
  if (best.url != WithoutTrailingSlash(base) && cloud::MoveCloudTo(*d_.Syncer, best.url))
    common::Logf("🔁 Totem passa para {} ({}).", best.url, NodeLabel(best));
}

http::Response Server::handlePair(http::Request& req) {
  std::string code, event_id, hostname, cloud_url;
  if (auto bad = Decode(req, {{"pairing_code", &code},
                              {"event_id", &event_id},
                              {"hostname", &hostname},
                              {"cloud_url", &cloud_url}}))
    return *bad;
  code = Trimmed(code);
  if (code.empty()) return JsonError(400, "pairing_code é obrigatório");
  if (d_.Syncer == nullptr) return NoSyncer();
  cloud::Syncer& sync = *d_.Syncer;
  // One pairing at a time, from the cloud URL to the first download: two interleaved ones would
  // leave the store on one event while the synchroniser runs the other.
  std::unique_lock<std::mutex> one(pairing_mu_, std::try_to_lock);
  if (!one.owns_lock()) return JsonError(409, "Já existe um pareamento em andamento neste totem. Aguarde ele terminar.");

  // Whatever moved the kiosk during a pairing that fails (the header, the node choice) is put back:
  // a failed pairing leaves the cloud URL, and the stored one, where they were.
  const cloud::CloudURLCheckpoint before(sync);
  auto refused = [&](const common::Error& e) {
    before.Restore();
    return JsonError(400, e.Text());
  };

  // The cloud the operator typed (or the setup wizard's installation named) is the one this
  // pairing talks to, and vouches for once it pairs the kiosk; until then the kiosk stays where it
  // is. A header moves it only to a cloud its token may already go to.
  const std::string hint = Trimmed(cloud_url), header = Trimmed(req.Header("X-Quillora-Cloud-URL"));
  const bool followHint = !hint.empty() && cloud::IsTrustedCloudURL(hint);
  if (!followHint && !header.empty() && cloud::IsTrustedCloudURL(header) && !cloud::IsNodeURL(sync.CloudURL()))
    cloud::MoveCloudTo(sync, header);

  std::string host = Trimmed(hostname);
  if (!host.empty()) {
    SetHostname(host);
    saveQuietly("hostname", host);
  } else {
    host = Hostname();
  }

  StopWithin limit(req.stop, d_.timing.pairing);
  // The node choice starts from the cloud in use; a named cloud is paired with as named.
  if (!followHint) preferPoPNow(limit.token());
  cloud::PairingOptions options = d_.pairing;
  if (followHint) options.requested_cloud = hint;
  auto paired = cloud::Pair(limit.token(), sync, code, host, Trimmed(event_id), options);
  if (!paired) return refused(paired.error());
  saveQuietly("onboarding_completed", "true");
  preferPoPNow(limit.token());

  nlohmann::json answer = {{"success", true},
                           {"message", "Totem pareado com a nuvem com sucesso"},
                           {"data", cloud::PairingResultJSON(*paired, false)},
                           {"cloud_url", sync.client().BaseURL()}};
  // The pairing holds even when the first download fails: the loop retries it.
  if (auto first = sync.SyncNow(limit.token(), true); !first) answer["initial_sync_error"] = first.error().Text();
  answer["stats"] = statsJSON("pareamento");
  return JsonOut(200, answer);
}

http::Response Server::handleCloudDiscover(http::Request& req) {
  std::string cloud_url;
  std::vector<std::string> candidates;
  if (auto bad = Decode(req, {{"cloud_url", &cloud_url}, {"candidates", &candidates}})) return *bad;
  if (d_.Syncer == nullptr) return NoSyncer();
  cloud::Syncer& sync = *d_.Syncer;
  const std::string saved = config("central_url");

  const std::string body_url = Trimmed(cloud_url);
  // A cloud that could not receive the kiosk's token would leave every later call without it.
  if (!body_url.empty() && !cloud::MayReceiveCredential(body_url)) {
    return JsonError(400, fmt::format("A nuvem {} não pode receber a credencial do totem: ela não foi indicada pelo "
                                      "operador nem é uma nuvem oficial em https. O totem continua em {}.",
                                      body_url, sync.client().BaseURL()));
  }
  std::vector<std::string> suggested;
  if (!body_url.empty()) suggested.push_back(body_url);
  if (auto h = Trimmed(req.Header("X-Quillora-Cloud-URL")); !h.empty()) suggested.push_back(h);
  suggested.insert(suggested.end(), candidates.begin(), candidates.end());
  std::vector<std::string> trusted;
  for (const auto& s : suggested)
    if (cloud::IsTrustedCloudURL(s) && cloud::MayReceiveCredential(s)) trusted.push_back(s);
  // Every answer names the cloud in the one form the kiosk now uses and stores.
  auto moved = [&](std::string_view url) {
    cloud::MoveCloudTo(sync, url);
    return sync.CloudURL();
  };

  StopWithin limit(req.stop, d_.timing.discovery);
  if (!NodeDiscoveryOff()) {
    std::vector<std::string> extra;
    for (const auto& t : trusted)
      if (!cloud::IsNodeURL(t) && !cloud::IsLoopbackURL(t)) extra.push_back(t);
    auto nodes = Discover(limit.token(), cloud::CentralAnchors(extra));
    if (nodes && !nodes->empty()) {
      cloud::SaveKnownPoPs(*d_.Store);
      const cloud::NodeStatus& best = nodes->front();
      nlohmann::json ranked = nlohmann::json::array();
      for (const auto& n : *nodes) ranked.push_back(nlohmann::json(cloud::NodeStatusJSON(n)));
      return JsonOut(200, {{"success", true},
                           {"cloud_url", moved(best.url)},
                           {"latency_ms", best.latency_ms},
                           {"reachable", true},
                           {"node", cloud::NodeStatusJSON(best)},
                           {"nodes", std::move(ranked)}});
    }
  }

  // Fallback: the first healthy URL among the suggestions, the current, the saved and this
  // computer's development clouds.
  std::vector<std::string> probe = trusted;
  probe.push_back(sync.client().BaseURL());
  probe.push_back(saved);
  probe.insert(probe.end(), d_.pairing.local_clouds.begin(), d_.pairing.local_clouds.end());
  std::erase_if(probe, [](const std::string& u) { return !cloud::MayReceiveCredential(u); });
  auto found = cloud::DiscoverCloudURL(limit.token(), probe);
  if (found.found) {
    return JsonOut(200, {{"success", true},
                         {"cloud_url", moved(found.url)},
                         {"latency_ms", std::chrono::duration_cast<std::chrono::milliseconds>(found.latency).count()},
                         {"reachable", true},
                         {"nodes", nlohmann::json::array()}});
  }
  // Kept for when the network is back: the synchroniser connects there by itself.
  if (!body_url.empty() && cloud::IsTrustedCloudURL(body_url)) moved(body_url);
  return JsonOut(200, {{"success", true},
                       {"cloud_url", sync.CloudURL()},
                       {"reachable", false},
                       {"nodes", nlohmann::json::array()},
                       {"message", "Nó ainda inacessível; URL salva para conexão automática quando a rede voltar."}});
}

}  // namespace api
