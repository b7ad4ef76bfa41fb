#include "cloud/pairing.h"

#include <array>
#include <optional>
#include <utility>

#include "cloud/answers.h"
#include "cloud/cloud_trust.h"
#include "cloud/health.h"
#include "cloud/known_pops.h"
#include "cloud/manifest_record.h"
#include "cloud/node_identity.h"
#include "cloud/node_registry.h"
#include "cloud/node_url.h"
#include "cloud/stored_credentials.h"
#include "common/json_out.h"
#include "common/log.h"
#include "common/text.h"
#include "db/store.h"
#include "platform/system.h"

namespace cloud {
namespace {

std::string HostName() { return std::string(common::TrimSpace(platform::HostName())); }

// The cloud this pairing talks to: the one the request named, else the current one; when that
// does not answer, the first of the known alternatives that does. The synchroniser stays where it
// is until the pairing succeeds, so a pairing that fails or hangs never stops its sync.
std::string PairingCloud(std::stop_token stop, Syncer& syncer, const PairingOptions& o) {
  const std::string& named = o.requested_cloud;
  std::string base = named.empty() ? syncer.CloudURL() : CanonicalBaseURL(named).value_or(TrimBaseURL(named));
  if (ProbeHealth(stop, base, o.probe_timeout).ok) return base;
  std::vector<std::string> candidates{base};
  if (auto stored = syncer.store().GetConfig("central_url"); stored) candidates.push_back(*stored);
  candidates.insert(candidates.end(), o.local_clouds.begin(), o.local_clouds.end());
  auto found = DiscoverCloudURL(stop, candidates);
  if (!found.found) return base;
  common::Logf("[Sync] 🔍 Nó Cloud autodescoberto durante pareamento: {}", found.url);
  return found.url;
}

std::string Trimmed(std::string_view s) { return std::string(common::TrimSpace(s)); }

void VouchFor(const PairedClouds& paired) {
  for (const std::string* url : {&paired.cloud, &paired.edge}) {
    if (!url->empty()) NameCloudURL(*url, NamedBy::kPairing);
  }
}

}  // namespace

nlohmann::ordered_json PairingResultJSON(const PairingResult& r, bool with_token) {
  nlohmann::ordered_json j;
  j["endpoint_id"] = r.endpoint_id;
  j["tenant_id"] = r.tenant_id;
  if (with_token) j["token"] = r.token;
  j["event_id"] = r.event_id;
  for (auto [key, value] : {std::pair{"event_name", &r.event_name}, std::pair{"edge_url", &r.edge_url},
                            std::pair{"name", &r.name}, std::pair{"kind", &r.kind}}) {
    if (!value->empty()) j[key] = *value;
  }
  return j;
}

PairingOptions PairingOptionsFor(const Timing& timing) {
  PairingOptions o;
  o.probe_timeout = timing.PairingProbeTimeout;
  o.request_timeout = timing.PairingTimeout;
  return o;
}

void RememberPoPs(db::LocalStore& store, const std::vector<PoP>& list) {
  if (AddKnownPoPs(list).empty()) return;
  SavePoPList(store);
}

common::Status SavePairingKeys(db::LocalStore& store, const Credentials& c, const PairedClouds& vouched) {
  // One transaction: a failure leaves the old pairing whole, and what the old one vouched for
  // never outlives it.
  return store.SaveConfigs({
      {"manifest_cursor_ts", ""},
      {"manifest_deleted_cursor", ""},
      {std::string(kServerTimeKey), ""},
      {"endpoint_id", c.EndpointID},
      {"tenant_id", c.TenantID},
      {"token", c.Token},
      {"event_id", c.EventID},
      {std::string(kPairedCloudKey), vouched.cloud},
      {std::string(kPairedEdgeKey), vouched.edge},
  });
}

PairedClouds StoredPairedClouds(db::LocalStore& store) {
  if (!IsPaired(StoredCredentials(store))) return {};
  return {Trimmed(store.GetConfig(kPairedCloudKey).value_or("")), Trimmed(store.GetConfig(kPairedEdgeKey).value_or(""))};
}

void VouchForStoredPairing(db::LocalStore& store) { VouchFor(StoredPairedClouds(store)); }

common::Result<PairingResult> Pair(std::stop_token stop, Syncer& syncer, std::string_view code,
                                   std::string_view hostname, std::string_view event_id,
                                   const PairingOptions& options) {
  std::string host = Trimmed(hostname);
  if (host.empty()) host = HostName();
  if (host.empty()) host = "Totem-1";

  const std::string asked = PairingCloud(stop, syncer, options);
  // The cloud that pairs the kiosk gets its token from then on, so it must be one the kiosk may
  // trust with it on this pairing's own standing: named by this request or by the operator, https
  // to a trusted host, or a proven node. Another would pair it and never hear from it again; the
  // code is not even sent there. An earlier pairing's word counts for nothing here.
  const bool requested = !options.requested_cloud.empty() && CanonicalBaseURL(options.requested_cloud) == CanonicalBaseURL(asked);
  if (!requested && !MayReceiveCredentialWithoutPairing(asked)) {
    return common::Failf(
        "pareamento recusado: a nuvem {} não pode receber a credencial do totem (ela não foi indicada pelo "
        "operador nem é uma nuvem oficial em https)",
        asked);
  }

  nlohmann::json request = {{"pairing_code", std::string(code)}, {"hostname", host}};
  const Client via(asked);
  auto body = via.DoJSON(stop, "POST", "/api/v1/sync/pairing", "", request, options.request_timeout);
  if (!body) return common::FailWrap(body.error(), "erro de rede no pareamento");
  auto answer = DecodePairingAnswer(*body);
  if (!answer) return common::FailWrap(answer.error(), "formato de resposta inválido");
  if (!answer->success) return common::Failf("pareamento rejeitado: {}", answer->error);
  // A pairing without the kiosk's credential would report success and never sync.
  if (common::TrimSpace(answer->token).empty() || common::TrimSpace(answer->endpoint_id).empty()) {
    return common::Fail("formato de resposta inválido: a nuvem não enviou o token ou o endpoint_id do totem");
  }

  std::string event = Trimmed(event_id);
  if (event.empty()) event = Trimmed(answer->event_id);
  if (event.empty()) return common::Fail("evento não identificado para este código");

  // The node list of the answer is remembered, but a key it gives vouches for nothing (cloud_trust.h).
  if (!answer->pops.empty()) RememberPoPs(syncer.store(), answer->pops);
  // What this pairing vouches for, kept with the credentials for the next starts: the cloud that
  // paired the kiosk when someone named it (a cloud found only on a development address is not),
  // and the edge it handed the kiosk on to. A trusted host or a proven node needs no keeping: it
  // is trusted again, or proves itself again, at every start.
  PairedClouds vouched;
  if (requested || IsNamedCloudURL(asked, /*counting_pairings=*/false)) vouched.cloud = asked;

  std::string edge = Trimmed(answer->edge_url);
  if (!edge.empty() && PoPsFromList(answer->pops).empty() && !IsNodeURL(asked) && IsTrustedCloudURL(edge)) {
    common::Logf("[Sync] 🌐 Mudando automaticamente para a URL oficial informada no pareamento: {}", edge);
    // The cloud that paired the kiosk is trusted with its token (above), so it may hand it on.
    vouched.edge = CanonicalBaseURL(edge).value_or(TrimBaseURL(edge));
    syncer.SetCloudURL(edge);
  } else {
    syncer.SetCloudURL(asked);
  }

  PairingResult result;
  result.endpoint_id = answer->endpoint_id;
  result.tenant_id = answer->tenant_id;
  result.token = answer->token;
  result.event_id = event;
  result.event_name = Trimmed(answer->event_name);
  result.edge_url = syncer.CloudURL();
  result.name = Trimmed(answer->name);
  result.kind = Trimmed(answer->kind);

  Credentials creds{result.endpoint_id, result.tenant_id, result.event_id, result.token};
  if (auto st = SavePairingKeys(syncer.store(), creds, vouched); !st) {
    return common::FailWrap(st.error(), "erro gravando credenciais");
  }
  // The old pairing's clouds go with it, as they did from the store just now; named before the
  // synchroniser starts with the new credential below.
  WithdrawPairingNames();
  VouchFor(vouched);
  for (auto [key, value] : {std::pair{"event_name", &result.event_name}, std::pair{"totem_name", &result.name},
                            std::pair{"totem_kind", &result.kind}}) {
    if (!value->empty()) syncer.store().SetConfig(key, *value);
  }
  common::LogLine("[Sync] ✅ Totem pareado com sucesso!");
  syncer.Start(creds);
  return result;
}

}  // namespace cloud
