#pragma once
// The process-wide registry of trusted cloud hosts and known relay nodes (PoPs), and the trust
// rule that says which URL the agent may follow as its cloud.
//
// Created empty at process start and kept for the life of the process. The trusted hosts are set
// once at start-up; the known PoPs are replaced (never merged) by start-up, node discovery and
// pairing. Thread-safety: every function may be called from any thread (one reader-writer lock,
// never held across a call out).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace cloud {

// A relay node as the agent knows it (also an element of the stored PoP list).
struct PoP {
  std::string url;
  std::string pop_id;      // 32 lower-case hex characters; omitted from JSON when empty
  std::string public_key;  // Ed25519 key, standard Base64; omitted when empty
  std::string name;        // omitted when empty
  std::string region;      // omitted when empty
  bool operator==(const PoP&) const = default;
};
// JSON in the order url, pop_id, public_key, name, region.
void to_json(nlohmann::ordered_json& j, const PoP& p);
void to_json(nlohmann::json& j, const PoP& p);
void from_json(const nlohmann::json& j, PoP& p);

// The central API's default URL (a build setting); its host is always trusted under https.
std::string DefaultCentralURL();

void SetTrustedHosts(const std::vector<std::string>& hosts);
void SetKnownPoPs(const std::vector<PoP>& list);
// A copy of the registry sorted by URL (byte order).
std::vector<PoP> KnownPoPs();
// The normalised form of `raw` is a known PoP.
bool IsNodeURL(std::string_view raw);
// Whether the agent may follow `raw` as its cloud URL: loopback on http or https; under https
// also the default central host, a known PoP or a trusted host. Ports are ignored. Following a
// URL is not trusting it with the credential or an update: see cloud_trust.h.
bool IsTrustedCloudURL(std::string_view raw);
// `host` (any case) is the default central host or one of the trusted hosts.
bool IsTrustedHTTPSHost(std::string_view host);
// The normalised `extra` entries, then DefaultCentralURL, without repeats, in first-seen order.
std::vector<std::string> CentralAnchors(const std::vector<std::string>& extra);
// SHA-256 of the key bytes, lower-case hex, first 32 characters.
std::string PopFingerprint(std::string_view public_key_bytes);

}  // namespace cloud
