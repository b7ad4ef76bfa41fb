/*
 * Keeps one process-wide registry behind one reader-writer lock. It holds lower-cased trusted host
 * names and known relay nodes keyed by normalised URL. Setters build their new contents before
 * locking and then swap them in under an exclusive lock, while queries take a shared lock.
 * IsTrustedCloudURL combines these lists with the build's central URL to decide which URLs may be
 * followed.
 */
#include "cloud/node_registry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "cloud/node_url.h"
#include "common/build_config.h"
#include "common/text.h"
#include "platform/crypto.h"

namespace cloud {
namespace {

struct Registry {
  std::shared_mutex mu;
  std::vector<std::string> trusted_hosts;  // guarded by mu
  std::map<std::string, PoP> known;        // guarded by mu
};

Registry& Reg() {
  // A function-local static is constructed once, on the first call, with thread-safe
  // initialisation.
  static Registry r;
  return r;
}

template <class J>
void PoPToJSON(J& j, const PoP& p) {
  j = J::object();
  j["url"] = p.url;
  // Empty optional fields are left out; url is always written, even when empty.
  if (!p.pop_id.empty()) j["pop_id"] = p.pop_id;
  if (!p.public_key.empty()) j["public_key"] = p.public_key;
  if (!p.name.empty()) j["name"] = p.name;
  if (!p.region.empty()) j["region"] = p.region;
}

std::string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  // Missing or non-string members read as empty, so unlike the probes' decoding, a wrong type
  // never fails the parse.
  return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PoP& p) { PoPToJSON(j, p); }
void to_json(nlohmann::json& j, const PoP& p) { PoPToJSON(j, p); }
void from_json(const nlohmann::json& j, PoP& p) {
  p.url = Text(j, "url");
  p.pop_id = Text(j, "pop_id");
  p.public_key = Text(j, "public_key");
  p.name = Text(j, "name");
  p.region = Text(j, "region");
}

std::string DefaultCentralURL() { return build::kDefaultCentralURL; }

void SetTrustedHosts(const std::vector<std::string>& hosts) {
  std::vector<std::string> list;
  for (const auto& raw : hosts) {
    std::string h = common::AsciiLower(common::TrimSpace(raw));
    if (h.find("://") != std::string::npos) {
      if (auto p = ParseURL(h); p && !p->host.empty()) h = common::AsciiLower(p->host);
    }
    if (!h.empty()) list.push_back(std::move(h));
  }
  auto& r = Reg();
  std::unique_lock lock(r.mu);
  r.trusted_hosts = std::move(list);
}

void SetKnownPoPs(const std::vector<PoP>& list) {
  std::map<std::string, PoP> m;
  for (const auto& p : list) {
    auto norm = NormalizeNodeURL(p.url);
    if (!norm) continue;
    PoP copy = p;
    copy.url = *norm;
    // Entries that normalise to the same URL collapse into one, and the later entry wins.
    m[*norm] = std::move(copy);
  }
  auto& r = Reg();
  std::unique_lock lock(r.mu);
  // The whole map is replaced, so earlier known nodes are dropped, never merged.
  r.known.swap(m);
}

std::vector<PoP> KnownPoPs() {
  std::vector<PoP> out;
  {
    auto& r = Reg();
    std::shared_lock lock(r.mu);
    for (const auto& [url, p] : r.known) out.push_back(p);
  }
  std::sort(out.begin(), out.end(), [](const PoP& a, const PoP& b) { return a.url < b.url; });
  return out;
}

bool IsNodeURL(std::string_view raw) {
  auto norm = NormalizeNodeURL(raw);
  if (!norm) return false;
  auto& r = Reg();
  std::shared_lock lock(r.mu);
  return r.known.count(*norm) > 0;
}

bool IsTrustedCloudURL(std::string_view raw) {
  auto p = ParseURL(common::TrimSpace(raw));
  if (!p || p->has_user) return false;
  if (p->scheme != "http" && p->scheme != "https") return false;
  std::string host = common::AsciiLower(p->host);
  if (host.empty()) return false;
  // Loopback is accepted under http as well, before the https requirement applies to every other
  // host.
  if (IsLoopbackHost(host)) return true;
  if (p->scheme != "https") return false;
  // The raw string goes to IsNodeURL, which normalises it itself before the lookup.
  return IsNodeURL(raw) || IsTrustedHTTPSHost(host);
}

bool IsTrustedHTTPSHost(std::string_view host_in) {
  std::string host = common::AsciiLower(host_in);
  // The central host is checked before locking, so it is trusted even if SetTrustedHosts was never
  // called.
  if (auto central = ParseURL(DefaultCentralURL()); central && common::AsciiLower(central->host) == host) return true;
  auto& r = Reg();
  std::shared_lock lock(r.mu);
  return std::find(r.trusted_hosts.begin(), r.trusted_hosts.end(), host) != r.trusted_hosts.end();
}

std::vector<std::string> CentralAnchors(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  auto add = [&](std::string_view raw) {
    auto norm = NormalizeNodeURL(raw);
    if (norm && std::find(out.begin(), out.end(), *norm) == out.end()) out.push_back(*norm);
  };
  for (const auto& e : extra) add(e);
  add(DefaultCentralURL());
  return out;
}

std::string PopFingerprint(std::string_view key) {
  platform::Sha256Digest digest = platform::Sha256(key);
  // Keeping 32 hex characters keeps the first 16 of the digest's 32 bytes.
  return common::HexLower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())).substr(0, 32);
}

}  // namespace cloud
