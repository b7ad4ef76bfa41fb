#include "cloud/pairing.h"

#include <unistd.h>

#include <array>
#include <optional>
#include <utility>

#include "cloud/answers.h"
#include "cloud/health.h"
#include "cloud/node_registry.h"
#include "cloud/node_url.h"
#include "common/json_out.h"
#include "common/log.h"
#include "common/text.h"
#include "db/store.h"

namespace cloud {
namespace {

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return std::string(common::TrimSpace(buf));
}

// Strict standard Base64 (padding required, no white space); nullopt when malformed.
std::optional<std::string> DecodeBase64(std::string_view s) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = s[i + k];
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      auto pos = kAlphabet.find(c);
      if (pos == std::string_view::npos || pad > 0) return std::nullopt;
      v = (v << 6) | static_cast<uint32_t>(pos);
    }
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

// When the current cloud does not answer, the first of the known alternatives that does.
void FindLiveCloud(std::stop_token stop, Syncer& syncer, const PairingOptions& o) {
  std::string base = syncer.CloudURL();
  if (ProbeHealth(stop, base, o.probe_timeout).ok) return;
  std::vector<std::string> candidates{base};
  if (auto stored = syncer.store().GetConfig("central_url"); stored) candidates.push_back(*stored);
  candidates.insert(candidates.end(), o.local_clouds.begin(), o.local_clouds.end());
  auto found = DiscoverCloudURL(stop, candidates);
  if (!found.found) return;
  common::Logf("[Sync] 🔍 Nó Cloud autodescoberto durante pareamento: {}", found.url);
  syncer.SetCloudURL(found.url);
}

std::string Trimmed(std::string_view s) { return std::string(common::TrimSpace(s)); }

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

std::vector<PoP> ValidPoPs(const std::vector<PoP>& list) {
  std::vector<PoP> out;
  for (const auto& p : list) {
    auto url = NormalizeNodeURL(p.url);
    if (!url) continue;
    auto key = DecodeBase64(p.public_key);
    if (!key || key->size() != 32 || PopFingerprint(*key) != p.pop_id) continue;
    PoP valid = p;
    valid.url = *url;
    out.push_back(std::move(valid));
  }
  return out;
}

void RememberPoPs(db::LocalStore& store, const std::vector<PoP>& list) {
  auto valid = ValidPoPs(list);
  if (valid.empty()) return;
  auto known = KnownPoPs();
  known.insert(known.end(), valid.begin(), valid.end());  // a later entry replaces an earlier one
  SetKnownPoPs(known);
  nlohmann::ordered_json stored = nlohmann::ordered_json::array();
  for (const auto& p : KnownPoPs()) stored.push_back(p);
  store.SetConfig("pop_list", common::EncodeJSON(stored));
}

common::Status SavePairingKeys(db::LocalStore& store, const Credentials& c) {
  // One transaction: a failure leaves the old pairing whole.
  return store.SaveConfigs({
      {"manifest_cursor_ts", ""},
      {"manifest_deleted_cursor", ""},
      {"endpoint_id", c.EndpointID},
      {"tenant_id", c.TenantID},
      {"token", c.Token},
      {"event_id", c.EventID},
  });
}

common::Result<PairingResult> Pair(std::stop_token stop, Syncer& syncer, std::string_view code,
                                   std::string_view hostname, std::string_view event_id,
                                   const PairingOptions& options) {
  std::string host = Trimmed(hostname);
  if (host.empty()) host = HostName();
  if (host.empty()) host = "Totem-1";

  FindLiveCloud(stop, syncer, options);

  nlohmann::json request = {{"pairing_code", std::string(code)}, {"hostname", host}};
  auto body = syncer.client().DoJSON(stop, "POST", "/api/v1/sync/pairing", "", request, options.request_timeout);
  if (!body) return common::FailWrap(body.error(), "erro de rede no pareamento");
  auto answer = DecodePairingAnswer(*body);
  if (!answer) return common::FailWrap(answer.error(), "formato de resposta inválido");
  if (!answer->success) return common::Failf("pareamento rejeitado: {}", answer->error);

  std::string event = Trimmed(event_id);
  if (event.empty()) event = Trimmed(answer->event_id);
  if (event.empty()) return common::Fail("evento não identificado para este código");

  if (!answer->pops.empty()) RememberPoPs(syncer.store(), answer->pops);

  std::string edge = Trimmed(answer->edge_url);
  if (!edge.empty() && ValidPoPs(answer->pops).empty() && !IsNodeURL(syncer.CloudURL()) && IsTrustedCloudURL(edge)) {
    common::Logf("[Sync] 🌐 Mudando automaticamente para a URL oficial informada no pareamento: {}", edge);
    syncer.SetCloudURL(edge);
  } else {
    syncer.store().SetConfig("central_url", syncer.CloudURL());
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
  if (auto st = SavePairingKeys(syncer.store(), creds); !st) {
    return common::FailWrap(st.error(), "erro gravando credenciais");
  }
  for (auto [key, value] : {std::pair{"event_name", &result.event_name}, std::pair{"totem_name", &result.name},
                            std::pair{"totem_kind", &result.kind}}) {
    if (!value->empty()) syncer.store().SetConfig(key, *value);
  }
  common::LogLine("[Sync] ✅ Totem pareado com sucesso!");
  syncer.Start(creds);
  return result;
}

}  // namespace cloud
