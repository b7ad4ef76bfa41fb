#pragma once
// Which cloud URLs the agent trusts with something that matters: the kiosk's credential, and a
// program to install.
//
// Answering /health is not enough. A URL is vouched for when someone responsible named it: the
// operator at run time (the -central flag, CENTRAL_API_URL or QUILLORA_CLOUD_URL from the
// environment or from a `.env` only the administrators can change) — `NamedBy::kSettings` — or
// the operator's pairing request (`NamedBy::kPairing`, also the pairing stored from an earlier
// run). The values built into the program and other lists of candidates — the default cloud URL,
// the anchors, the node seeds, a `.env` anyone may edit — name only https URLs off this computer
// (`NamedBy::kBuild`): a loopback or plain-http URL they hold could be answered by any program on
// this computer or on the way, and is never vouched for by them, though the agent may still follow
// it. https to the central host or to a trusted host counts as named by the build, unless the
// host is a loopback one. A relay node that passed its identity proof in this process is vouched
// for as well. Anything else — a cloud found only because it answered on a development address,
// say — is used for health and nothing more.
//
//   credential (token, live stream): vouched;
//   update: vouched, and https to a trusted host or a proven node, or loopback named by the
//           operator (a pairing request does not name a program source).
//
// Process-wide; names are added at start-up and by pairing, proofs by node discovery, and never
// removed except a proof a later discovery finds false. Thread-safety: every function may be
// called from any thread.

#include <string>
#include <string_view>

namespace cloud {

enum class NamedBy { kSettings, kPairing, kBuild };

void NameCloudURL(std::string_view raw, NamedBy by);
// `raw` passed (true) or failed (false) its identity proof just now.
void SetNodeProven(std::string_view raw, bool proven);

bool MayReceiveCredential(std::string_view raw);
// `raw` was named (by the operator, the build or a pairing), whatever its proof or host.
bool IsNamedCloudURL(std::string_view raw);
bool MayOfferUpdate(std::string_view raw);

}  // namespace cloud
