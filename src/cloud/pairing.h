#pragma once
// Pairing this computer with an event by the short code shown in the cloud.
//
// The cloud answers the code with the kiosk's credentials; they replace the stored ones all
// together or not at all (a failure leaves the old pairing whole), the manifest cursors are reset
// so the first pull is a full one, and the synchroniser restarts with the new credentials.
// Pairing itself removes no participants.
//
// Thread-safety: `Pair` may run while the synchroniser's loop runs (its `Start` stops the old loop
// first); two pairings at once are not meant to happen (the later one wins).

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/node_registry.h"
#include "cloud/syncer.h"
#include "common/error.h"

namespace cloud {

struct PairingResult {
  std::string endpoint_id;
  std::string tenant_id;
  std::string token;
  std::string event_id;
  std::string event_name;  // omitted from JSON when empty, as are the three below
  std::string edge_url;    // the cloud base URL in use once pairing is done
  std::string name;        // the kiosk's name in the cloud (stored as totem_name)
  std::string kind;        // the kiosk's kind (stored as totem_kind)
};
// JSON in the order endpoint_id, tenant_id, token, event_id, event_name, edge_url, name, kind;
// without `token` when `with_token` is false (what the local API hands out).
nlohmann::ordered_json PairingResultJSON(const PairingResult& r, bool with_token);

struct PairingOptions {
  std::chrono::milliseconds probe_timeout{2000};     // is the current cloud alive before sending the code
  std::chrono::milliseconds request_timeout{20000};  // the pairing request
  // Tried (after the current and the stored cloud URL) when the current cloud does not answer:
  // a cloud run on this computer during development.
  std::vector<std::string> local_clouds{"http://127.0.0.1:8787", "http://127.0.0.1:3000"};
  // The cloud the operator's pairing request named (empty: none): the one the pairing talks to
  // instead of the current one. When that cloud is the one that pairs the kiosk, the pairing
  // vouches for it (cloud_trust.h); a cloud merely found does not.
  std::string requested_cloud;
};
PairingOptions PairingOptionsFor(const Timing& timing);

// Pairs with the code. The synchroniser stays on its cloud until the pairing succeeds, and only
// then moves to the cloud that paired it (or the edge URL it handed on). `hostname` empty: this computer's name, else "Totem-1". `event_id` not
// empty: that event, whatever the cloud's answer names. Errors (Portuguese, classified by the
// local API and the setup wizard by their words): "erro de rede no pareamento: ...", "formato de
// resposta inválido: ..." (also an answer without the kiosk's token or endpoint id, which is
// never stored), "pareamento rejeitado: ...", "evento não identificado para este
// código", "erro gravando credenciais: ...", and "pareamento recusado: a nuvem ... não pode
// receber a credencial do totem ..." before anything is sent, when the cloud it would pair with
// may not be trusted with the kiosk's token on this pairing's own standing (cloud_trust.h: named
// by `requested_cloud` or the operator, https to a trusted host, or a proven node). A success
// withdraws every name an earlier pairing gave.
common::Result<PairingResult> Pair(std::stop_token stop, Syncer& syncer, std::string_view code,
                                   std::string_view hostname, std::string_view event_id,
                                   const PairingOptions& options);

// The clouds a pairing vouched for (cloud_trust.h), stored beside its credentials under
// `paired_cloud_url` and `paired_edge_url`: the cloud that paired the kiosk, and the edge URL it
// handed the kiosk on to. Empty: none.
struct PairedClouds {
  std::string cloud, edge;
};
inline constexpr std::string_view kPairedCloudKey = "paired_cloud_url";
inline constexpr std::string_view kPairedEdgeKey = "paired_edge_url";

// Stores the pairing keys (credentials, what the pairing vouched for, and emptied manifest
// cursors) so that either all of them change or none does.
common::Status SavePairingKeys(db::LocalStore& store, const Credentials& c, const PairedClouds& vouched);

// What the stored pairing vouched for, while the store holds a whole pairing (credentials cleared
// vouch for nothing); trimmed.
PairedClouds StoredPairedClouds(db::LocalStore& store);
// At start: vouches again for the clouds the stored pairing vouched for (StoredPairedClouds).
void VouchForStoredPairing(db::LocalStore& store);

// Adds the valid nodes of `list` (`PoPsFromList`) to the known-node registry and stores the whole
// registry under `pop_list`.
void RememberPoPs(db::LocalStore& store, const std::vector<PoP>& list);

}  // namespace cloud
