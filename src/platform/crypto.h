#pragma once
// The cryptographic primitives the programs take from the system: the secure random source,
// SHA-256 and Ed25519 signature checks. Linux: OpenSSL's libcrypto. Windows: the system's CNG
// (bcrypt) for random bytes and SHA-256, libgcrypt for Ed25519 (CNG has no Ed25519).
//
// This library sits below every area (the common area's random texts use it), so it reports
// failure as plain values instead of the areas' error type.
//
// Thread-safety: every function may be called from any thread.

#include <array>
#include <cstddef>
#include <string_view>

namespace platform {

using Sha256Digest = std::array<unsigned char, 32>;

// Fills `n` bytes at `out` from the system's secure source; false when it is unavailable.
bool SecureRandom(void* out, size_t n);
// The SHA-256 digest of `bytes`.
Sha256Digest Sha256(std::string_view bytes);

// The SHA-256 digest of bytes given in pieces (a download hashed as it arrives). One owner; not
// thread-safe.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Add(std::string_view bytes);
  // The digest of everything added; call once, last.
  Sha256Digest Finish();

 private:
  void* state_ = nullptr;  // libcrypto's digest context on Linux, a CNG hash on Windows
};
// Whether `signature` (64 bytes) is a valid Ed25519 signature of `message` under the 32-byte
// public `key`. Any malformed input is simply not valid.
bool VerifyEd25519(std::string_view key, std::string_view message, std::string_view signature);

}  // namespace platform
