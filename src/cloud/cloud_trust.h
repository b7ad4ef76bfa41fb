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
// for as well, but only when the key it proved was listed by a node directory that is trusted in
// its own right (named by the operator, or https off this computer): a directory anyone on this
// computer may serve, a pairing answer's node list or a stored node list could name a key of
// their own making, so a proof under such a key vouches for nothing. Anything else — a cloud found only because it answered on a development address,
// say — is used for health and nothing more.
//
//   credential (token, live stream): vouched;
//   update: vouched, and https to a trusted host or a proven node, or loopback named by the
//           operator (a pairing request does not name a program source).
//
// Process-wide; names are added at start-up and by pairing, proofs and directory keys by node
// discovery. A new pairing withdraws every name an earlier pairing gave; a proof goes when a later
// discovery finds it false or a trusted directory lists another key. Thread-safety: every function
// may be called from any thread.

#include <string>
#include <string_view>

namespace cloud {

enum class NamedBy { kSettings, kPairing, kBuild };

void NameCloudURL(std::string_view raw, NamedBy by);
// Withdraws every name only a pairing gave (this run's or the stored one's); what the operator or
// the build named stays.
void WithdrawPairingNames();
// `raw` passed (true) or failed (false) its identity proof just now.
void SetNodeProven(std::string_view raw, bool proven);

// Whether the node directory `anchor` serves vouches for the keys it lists: the anchor itself is
// trusted by the operator's or the build's name, or is https to a trusted host off this computer.
// A pairing's name or a node proof makes no directory source.
bool MayVouchForNodes(std::string_view anchor);
// A directory that vouches listed `public_key` (standard Base64) for the node `url`; a different
// key listed later replaces it and withdraws the node's proof.
void VouchForNodeKey(std::string_view url, std::string_view public_key);
bool NodeKeyVouched(std::string_view url, std::string_view public_key);

bool MayReceiveCredential(std::string_view raw);
// MayReceiveCredential, leaving out what pairings named: what a new pairing may stand on.
bool MayReceiveCredentialWithoutPairing(std::string_view raw);
// `raw` was named (by the operator, the build or, unless `counting_pairings` is false, a
// pairing), whatever its proof or host.
bool IsNamedCloudURL(std::string_view raw, bool counting_pairings = true);
bool MayOfferUpdate(std::string_view raw);

}  // namespace cloud
