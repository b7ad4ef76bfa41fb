#pragma once
// An Ed25519 signing key of a fake relay node, made fresh for each node: what the agent checks
// with the system's Ed25519 verification. Linux: OpenSSL; Windows: libgcrypt, the library the
// agent's own check uses there.
//
// Thread-safety: Sign may be called from any thread.

#include <memory>
#include <string>
#include <string_view>

namespace fake {

class SigningKey {
 public:
  SigningKey();  // a new random key; std::runtime_error when none can be made
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The raw 32-byte public key.
  const std::string& Public() const { return public_; }
  // The 64-byte signature of `message`.
  std::string Sign(std::string_view message) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string public_;
};

}  // namespace fake
