#pragma once
// Which cloud URLs the agent trusts with something that matters: the kiosk's credential, and a
// program to install.
//
// Answering /health is not enough. A URL is vouched for when someone responsible named it: the
// operator (command line, environment, .env) or the build (its default cloud URL, anchors and
// node seeds) — `NamedBy::kSettings` — or the operator's pairing request (`NamedBy::kPairing`);
// https to the central host or to a trusted host counts as named by the build, unless the host
// is a loopback one (anything on this computer may listen there). A relay node that
// passed its identity proof in this process is vouched for as well. Anything else — a cloud found
// only because it answered on a development address, say — is used for health and nothing more.
//
//   credential: vouched;
//   update:     vouched, and https to a trusted host or a proven node, or loopback named by
//               the settings (a pairing request does not name a program source).
//
// Process-wide; names are added at start-up and by pairing, proofs by node discovery, and never
// removed except a proof a later discovery finds false. Thread-safety: every function may be
// called from any thread.

#include <string>
#include <string_view>

namespace cloud {

enum class NamedBy { kSettings, kPairing };

void NameCloudURL(std::string_view raw, NamedBy by);
// `raw` passed (true) or failed (false) its identity proof just now.
void SetNodeProven(std::string_view raw, bool proven);

bool MayReceiveCredential(std::string_view raw);
bool MayOfferUpdate(std::string_view raw);

}  // namespace cloud
