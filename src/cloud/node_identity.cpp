#include "cloud/node_identity.h"

#include <openssl/evp.h>

#include <memory>

#include "cloud/base64.h"
#include "cloud/node_url.h"

namespace cloud {

std::optional<std::string> DecodePublicKey(std::string_view base64) {
  auto key = DecodeBase64(base64);
  if (!key || key->size() != 32) return std::nullopt;
  return key;
}

std::vector<PoP> PoPsFromList(const std::vector<PoP>& list) {
  std::vector<PoP> out;
  for (const auto& p : list) {
    auto url = NormalizeNodeURL(p.url);
    if (!url) continue;
    auto key = DecodePublicKey(p.public_key);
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
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace cloud
