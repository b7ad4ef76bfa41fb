#include "fake_signer.h"

#include <gcrypt.h>

#include "platform/crypto.h"

#include <mutex>
#include <stdexcept>

namespace fake {
namespace {

// Frees a libgcrypt S-expression when it leaves scope.
struct Sexp {
  gcry_sexp_t s = nullptr;
  ~Sexp() { gcry_sexp_release(s); }
};

// libgcrypt takes one initialisation per process, which the agent's own check does: a check of
// a well-formed (and invalid) signature gets it done before the fake's first key.
void Ready() {
  static std::once_flag once;
  std::call_once(once, [] { (void)platform::VerifyEd25519(std::string(32, '\0'), "", std::string(64, '\0')); });
}

// The bytes of token `name` inside `list`, left-padded with zeros to `size` (an MPI may drop
// leading zeros).
std::string Bytes(gcry_sexp_t list, const char* name, size_t size) {
  Sexp part;
  part.s = gcry_sexp_find_token(list, name, 0);
  size_t len = 0;
  const char* data = part.s ? gcry_sexp_nth_data(part.s, 1, &len) : nullptr;
  if (data == nullptr) throw std::runtime_error(std::string("fake node: no ") + name + " in the Ed25519 key");
  std::string out(data, len);
  if (out.size() == size + 1 && static_cast<unsigned char>(out[0]) == 0x40) out.erase(0, 1);  // compressed-point prefix
  if (out.size() < size) out.insert(0, size - out.size(), '\0');
  return out;
}

}  // namespace

struct SigningKey::Impl {
  Sexp secret;
};

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
  Ready();
  Sexp params, pair;
  if (gcry_sexp_build(&params.s, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") != 0 ||
      gcry_pk_genkey(&pair.s, params.s) != 0)
    throw std::runtime_error("fake node: Ed25519 key generation failed");
  impl_->secret.s = gcry_sexp_find_token(pair.s, "private-key", 0);
  Sexp pub;
  pub.s = gcry_sexp_find_token(pair.s, "public-key", 0);
  if (impl_->secret.s == nullptr || pub.s == nullptr) throw std::runtime_error("fake node: Ed25519 key generation failed");
  public_ = Bytes(pub.s, "q", 32);
}

SigningKey::~SigningKey() = default;

std::string SigningKey::Sign(std::string_view msg) const {
  Sexp data, sig;
  if (gcry_sexp_build(&data.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(msg.size()),
                      msg.data()) != 0 ||
      gcry_pk_sign(&sig.s, data.s, impl_->secret.s) != 0)
    throw std::runtime_error("fake node: Ed25519 signing failed");
  return Bytes(sig.s, "r", 32) + Bytes(sig.s, "s", 32);
}

}  // namespace fake
