/*
 * Implements the platform crypto functions on Windows: BCryptGenRandom for random bytes, a CNG
 * SHA-256 hash object for both the streamed and the one-shot digest, and libgcrypt S-expressions
 * for Ed25519 checks. Sha256Stream's state_ is a heap CngHash holding the provider and the hash.
 * Once hash is null, because creation or an update failed, Add does nothing and Finish returns all
 * zeros. Sha256 is a Sha256Stream used once. The first Ed25519 check initialises libgcrypt, once
 * per process.
 */
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>
#include <gcrypt.h>

#include <climits>
#include <mutex>

#include "platform/ed25519_key.h"

namespace platform {
namespace {

// libgcrypt wants one initialisation per process before its first use.
bool GcryptReady() {
  static std::once_flag once;
  static bool ok = false;
  // call_once makes concurrent first callers wait for the one initialisation, and all of them see
  // the same ok; a failed version check makes every later Ed25519 check false.
  std::call_once(once, [] {
    ok = gcry_check_version(GCRYPT_VERSION) != nullptr;
    if (ok) {
      // Secure memory is switched off first, and only then is initialisation declared finished.
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
  return ok;
}

// Frees a libgcrypt S-expression when it leaves scope.
struct Sexp {
  gcry_sexp_t s = nullptr;
  // Each early return in VerifyEd25519 releases whichever S-expressions were already built.
  ~Sexp() { gcry_sexp_release(s); }
};

}  // namespace

bool SecureRandom(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // BCryptGenRandom takes a ULONG count, so larger requests go in ULONG_MAX-sized chunks. A null
    // algorithm handle with BCRYPT_USE_SYSTEM_PREFERRED_RNG uses the system's default generator.
    ULONG chunk = n > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    p += chunk;
    n -= chunk;
  }
  return true;
}

namespace {

// The CNG provider and the hash object of one digest.
struct CngHash {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

}  // namespace

Sha256Stream::Sha256Stream() {
  auto* s = new CngHash;
  // The hash is created only when the provider opened; if creation fails, hash is reset to null so
  // later calls skip it.
  if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&s->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
      !BCRYPT_SUCCESS(BCryptCreateHash(s->alg, &s->hash, nullptr, 0, nullptr, 0, 0))) {
    s->hash = nullptr;
  }
  state_ = s;
}

Sha256Stream::~Sha256Stream() {
  auto* s = static_cast<CngHash*>(state_);
  // Handles are released in reverse order of creation: the hash before its provider.
  if (s->hash != nullptr) BCryptDestroyHash(s->hash);
  if (s->alg != nullptr) BCryptCloseAlgorithmProvider(s->alg, 0);
  delete s;
}

void Sha256Stream::Add(std::string_view bytes) {
  auto* s = static_cast<CngHash*>(state_);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  // After a failure, hash is null and the loop ends, so the remaining bytes are not hashed.
  while (s->hash != nullptr && left > 0) {
    ULONG chunk = left > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(left);
    if (!BCRYPT_SUCCESS(BCryptHashData(s->hash, const_cast<PUCHAR>(p), chunk, 0))) {
      BCryptDestroyHash(s->hash);
      s->hash = nullptr;  // a failed digest stays all zeros
    }
    p += chunk;
    left -= chunk;
  }
}

Sha256Digest Sha256Stream::Finish() {
  Sha256Digest d{};
  auto* s = static_cast<CngHash*>(state_);
  if (s->hash != nullptr) BCryptFinishHash(s->hash, d.data(), static_cast<ULONG>(d.size()), 0);
  return d;
}

Sha256Digest Sha256(std::string_view bytes) {
  Sha256Stream s;
  s.Add(bytes);
  return s.Finish();
}

bool VerifyEd25519(std::string_view key, std::string_view message, std::string_view signature) {
  if (key.size() != 32 || signature.size() != 64 || !GcryptReady() || !Ed25519KeyUsable(key)) return false;
  Sexp pub, sig, data;
  if (gcry_sexp_build(&pub.s, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0)
    return false;
  // The 64-byte signature is split into its two 32-byte halves, r and then s.
  if (gcry_sexp_build(&sig.s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0)
    return false;
  // The message goes in whole; with the eddsa flag and sha512, libgcrypt applies the SHA-512
  // hashing that Ed25519 uses.
  if (gcry_sexp_build(&data.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return false;
  // gcry_pk_verify returns 0 only for a good signature; every other code, a bad signature
  // included, becomes false.
  return gcry_pk_verify(sig.s, data.s, pub.s) == 0;
}

}  // namespace platform
