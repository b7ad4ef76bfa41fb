/*
 * Filters candidate relay nodes by their own keys and builds the text a node signs to prove its
 * identity.
 */
#include "cloud/node_identity.h"

#include "cloud/base64.h"
#include "cloud/node_url.h"
#include "platform/crypto.h"

namespace cloud {

std::optional<std::string> DecodePublicKey(std::string_view base64) {
  auto key = DecodeBase64(base64);
  // Any other length, such as a 31-byte decode, yields nullopt, so callers only ever see
  // Ed25519-sized keys.
  if (!key || key->size() != 32) return std::nullopt;
  return key;
}

std::vector<PoP> PoPsFromList(const std::vector<PoP>& list) {
  std::vector<PoP> out;
  for (const auto& p : list) {
    auto url = NormalizeNodeURL(p.url);
    if (!url) continue;
    auto key = DecodePublicKey(p.public_key);
    // An entry whose key fingerprint differs from its pop_id is dropped, so an id cannot be
    // claimed under another key.
    if (!key || PopFingerprint(*key) != p.pop_id) continue;
    PoP valid = p;
    valid.url = *url;
    out.push_back(std::move(valid));
  }
  return out;
}

std::string IdentityMessage(std::string_view nonce_hex, std::string_view pop_id) {
  std::string m(kPoPProto);
  m += "\nidentity\n";
  m += nonce_hex;
  m += '\n';
  m += pop_id;
  return m;
}

bool VerifyEd25519(std::string_view key, std::string_view message, std::string_view signature) {
  return platform::VerifyEd25519(key, message, signature);
}

}  // namespace cloud
