/*
 * Makes a fresh Ed25519 key with OpenSSL when constructed and signs messages with it in one call,
 * since Ed25519 takes no separate digest step.
 */
#include "fake_signer.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace fake {

struct SigningKey::Impl {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
  impl_->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!impl_->key) throw std::runtime_error("fake node: Ed25519 key generation failed");
  // The string is sized to 32 bytes first; len comes back as the number of bytes actually written,
  // and the resize trims to it.
  public_.assign(32, '\0');
  size_t len = public_.size();
  EVP_PKEY_get_raw_public_key(impl_->key.get(), reinterpret_cast<unsigned char*>(public_.data()), &len);
  public_.resize(len);
}

SigningKey::~SigningKey() = default;

std::string SigningKey::Sign(std::string_view msg) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  // The digest and engine are null because Ed25519 hashes inside the signature, so EVP_DigestSign
  // takes the whole message at once.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get());
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  sig.resize(len);
  return sig;
}

}  // namespace fake
