#pragma once
// What makes a relay node genuine: its Ed25519 key, whose fingerprint is the node's id, and its
// signature over a fresh challenge.
//
// Thread-safety: pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/node_registry.h"

namespace cloud {

inline constexpr std::string_view kPoPProto = "quillora-pop-v1";

// The 32 key bytes of a standard Base64 Ed25519 public key, or nullopt.
std::optional<std::string> DecodePublicKey(std::string_view base64);

// The entries of `list` whose URL normalises and whose key decodes to 32 bytes with `pop_id` as
// fingerprint, each with the normalised URL; the order stays. The one check for node lists that
// come from pairing, from the store and from the directory.
std::vector<PoP> PoPsFromList(const std::vector<PoP>& list);

// The text a node signs to prove its identity: proto, "identity", the nonce and the node id, one
// per line, with no line feed at the end.
std::string IdentityMessage(std::string_view nonce_hex, std::string_view pop_id);

// Whether `signature` is a valid Ed25519 signature of `message` under the 32-byte `key`.
bool VerifyEd25519(std::string_view key, std::string_view message, std::string_view signature);

}  // namespace cloud
