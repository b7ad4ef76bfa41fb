/*
 * Implements the platform crypto functions on OpenSSL's libcrypto: RAND_bytes for random bytes,
 * EVP digests for SHA-256 both whole and in pieces, and a raw EVP public key for Ed25519 checks.
 * Sha256Stream holds its EVP_MD_CTX in state_ from construction to destruction; Add feeds it and
 * Finish finalizes it. A null context makes Add and Finish do nothing, and the digest stays all
 * zeros. Ed25519 keys must pass Ed25519KeyUsable before libcrypto sees them.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "platform/ed25519_key.h"

namespace platform {

bool SecureRandom(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // RAND_bytes takes an int count, so a request above INT_MAX is served in INT_MAX-sized chunks;
    // n of 0 returns true without any call.
    int chunk = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1) return false;
    p += chunk;
    n -= static_cast<size_t>(chunk);
  }
  return true;
}

Sha256Digest Sha256(std::string_view bytes) {
  Sha256Digest d{};
  unsigned int len = 0;
  // len is not read: a SHA-256 digest is always 32 bytes, the size of the array.
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

Sha256Stream::Sha256Stream() : state_(EVP_MD_CTX_new()) {
  if (state_ != nullptr) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(state_), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

void Sha256Stream::Add(std::string_view bytes) {
  if (state_ != nullptr) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), bytes.data(), bytes.size());
}

Sha256Digest Sha256Stream::Finish() {
  Sha256Digest d{};
  unsigned int len = 0;
  if (state_ != nullptr) EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), d.data(), &len);
  return d;
}

bool VerifyEd25519(std::string_view key, std::string_view message, std::string_view signature) {
  // Sizes are checked first, so a short or long key or signature returns false without reaching
  // Ed25519KeyUsable or libcrypto.
  if (key.size() != 32 || signature.size() != 64 || !Ed25519KeyUsable(key)) return false;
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

}  // namespace platform
