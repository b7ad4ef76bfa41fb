#pragma once
// Decoders of the cloud's answers to the synchroniser's and the pairing's calls.
//
// Every answer is outside input: each decoder returns a value or an error for any bytes (a
// member of the wrong type, a number out of range, a truncated body) and never throws. A member
// named here with the wrong type refuses the whole answer, as a strict decoder would; JSON null
// counts as absent, and unknown members are ignored. Callers turn a refusal into their own
// "resposta ... inválida" text.

#include <string>
#include <string_view>
#include <vector>

#include "cloud/node_registry.h"
#include "common/error.h"

namespace cloud {

// POST /api/v1/sync/refresh: {success, data: {token}}.
struct RefreshAnswer {
  bool success = false;
  std::string token;
};
common::Result<RefreshAnswer> DecodeRefreshAnswer(std::string_view body);

// POST /api/v1/sync/checkin: {success, error, data: {results: [{client_id, status, error}]}}.
struct SyncResult {
  std::string client_id;
  std::string status;  // "OK", "REJECTED" or anything else (not confirmed)
  std::string error;
};
struct SyncAnswer {
  bool success = false;
  std::string error;
  std::vector<SyncResult> results;
};
common::Result<SyncAnswer> DecodeSyncAnswer(std::string_view body);

// POST /api/v1/sync/kiosk-session: {success, data: {url, checkin_url, register_url, origin,
// published, expires_at}}.
struct KioskPageAnswer {
  bool success = false;
  std::string url, checkin_url, register_url, origin, expires_at;
  bool published = false;
};
common::Result<KioskPageAnswer> DecodeKioskPageAnswer(std::string_view body);

// POST /api/v1/sync/pairing: {success, error, data: {endpoint_id, tenant_id, event_id,
// event_name, name, kind, token, edge_url, pops: [PoP]}}.
struct PairingAnswer {
  bool success = false;
  std::string error;
  std::string endpoint_id, tenant_id, event_id, event_name, name, kind, token, edge_url;
  std::vector<PoP> pops;
};
common::Result<PairingAnswer> DecodePairingAnswer(std::string_view body);

}  // namespace cloud
