#include "cloud/cloud_trust.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>

#include "cloud/node_registry.h"
#include "cloud/node_url.h"
#include "common/text.h"

namespace cloud {
namespace {

struct Vouched {
  std::string key;  // scheme://host[:port][path], host lower-case, default port dropped
  std::string scheme, host;
};

// One spelling per base URL, so that a name given with a trailing "/" or an upper-case host
// matches the URL in use.
std::optional<Vouched> Canonical(std::string_view raw) {
  auto key = CanonicalBaseURL(raw);
  if (!key) return std::nullopt;
  auto p = ParseURL(*key);
  if (!p) return std::nullopt;
  return Vouched{*key, p->scheme, common::AsciiLower(p->host)};
}

struct Book {
  std::shared_mutex mu;
  std::map<std::string, bool> named;  // key -> named by the operator or the build (else only by a pairing); guarded by mu
  std::set<std::string> proven;       // guarded by mu
  std::map<std::string, std::string> node_keys;  // key -> the key a trusted directory listed; guarded by mu
};

Book& TheBook() {
  static Book b;
  return b;
}

struct Standing {
  bool bySettings = false, byPairing = false, proven = false;
};

Standing Look(const Vouched& v) {
  Book& b = TheBook();
  std::shared_lock lock(b.mu);
  Standing s;
  if (auto it = b.named.find(v.key); it != b.named.end()) {
    s.bySettings = it->second;
    s.byPairing = !it->second;
  }
  s.proven = b.proven.count(v.key) > 0;
  return s;
}

// On this computer anything may listen: a loopback URL needs a name or a proof of its own.
bool TrustedHostOffThisComputer(const Vouched& v) {
  return v.scheme == "https" && !IsLoopbackHost(v.host) && IsTrustedHTTPSHost(v.host);
}

}  // namespace

void NameCloudURL(std::string_view raw, NamedBy by) {
  auto v = Canonical(raw);
  if (!v) return;
  if (by == NamedBy::kBuild && (v->scheme != "https" || IsLoopbackHost(v->host))) return;
  Book& b = TheBook();
  std::unique_lock lock(b.mu);
  bool& settings = b.named[v->key];
  settings = settings || by != NamedBy::kPairing;
}

void WithdrawPairingNames() {
  Book& b = TheBook();
  std::unique_lock lock(b.mu);
  std::erase_if(b.named, [](const auto& kv) { return !kv.second; });
}

void SetNodeProven(std::string_view raw, bool proven) {
  auto v = Canonical(raw);
  if (!v) return;
  Book& b = TheBook();
  std::unique_lock lock(b.mu);
  if (proven) {
    b.proven.insert(v->key);
  } else {
    b.proven.erase(v->key);
  }
}

bool MayVouchForNodes(std::string_view anchor) {
  auto v = Canonical(anchor);
  if (!v) return false;
  return TrustedHostOffThisComputer(*v) || Look(*v).bySettings;
}

void VouchForNodeKey(std::string_view url, std::string_view public_key) {
  auto v = Canonical(url);
  if (!v || public_key.empty()) return;
  Book& b = TheBook();
  std::unique_lock lock(b.mu);
  auto [it, added] = b.node_keys.try_emplace(v->key, public_key);
  if (!added && it->second != public_key) {
    it->second = public_key;
    b.proven.erase(v->key);  // proven under a key the directory no longer lists
  }
}

bool NodeKeyVouched(std::string_view url, std::string_view public_key) {
  auto v = Canonical(url);
  if (!v || public_key.empty()) return false;
  Book& b = TheBook();
  std::shared_lock lock(b.mu);
  auto it = b.node_keys.find(v->key);
  return it != b.node_keys.end() && it->second == public_key;
}

bool MayReceiveCredentialWithoutPairing(std::string_view raw) {
  auto v = Canonical(raw);
  if (!v) return false;
  if (TrustedHostOffThisComputer(*v)) return true;
  Standing s = Look(*v);
  return s.bySettings || s.proven;
}

bool MayReceiveCredential(std::string_view raw) {
  auto v = Canonical(raw);
  if (!v) return false;
  return MayReceiveCredentialWithoutPairing(raw) || Look(*v).byPairing;
}

bool IsNamedCloudURL(std::string_view raw, bool counting_pairings) {
  auto v = Canonical(raw);
  if (!v) return false;
  Standing s = Look(*v);
  return s.bySettings || (counting_pairings && s.byPairing);
}

bool MayOfferUpdate(std::string_view raw) {
  auto v = Canonical(raw);
  if (!v || !MayReceiveCredential(raw)) return false;
  Standing s = Look(*v);
  if (IsLoopbackHost(v->host)) return s.bySettings;
  return v->scheme == "https" && (IsTrustedHTTPSHost(v->host) || s.proven);
}

}  // namespace cloud
