#pragma once
// The three requests of node discovery: a node's /health, its identity proof and an anchor's
// node directory.
//
// Every request is a GET bounded by its limits (the probe time-out, cut short by the caller's
// overall deadline), never follows a redirect (the first answer is the final one) and reads at
// most 4 KiB, 16 KiB and 256 KiB of body. A stop request ends it at once. Probes never fail
// loudly: an unanswered request only means not healthy, unreachable or not answered.
//
// Thread-safety: pure functions (they only talk to the network).

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/node_registry.h"
#include "cloud/node_status.h"

namespace cloud {

inline constexpr std::chrono::milliseconds kNodeProbeTimeout{2500};
inline constexpr size_t kHealthBodyLimit = 4u << 10;
inline constexpr size_t kIdentityBodyLimit = 16u << 10;
inline constexpr size_t kDirectoryBodyLimit = 256u << 10;
inline constexpr size_t kDirectoryEntries = 64;  // entries of one directory looked at

struct ProbeLimits {
  std::chrono::milliseconds timeout = kNodeProbeTimeout;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // none: only `timeout`
};

// Healthy: status 200 and a lower-cased body that holds "healthy" but not "unhealthy" ("online"
// alone is not enough for a node). A healthy node's status has its URL, latency (until the body
// was read) and, when the body is the health document, its name, region and origin.
std::optional<NodeStatus> ProbeNodeHealth(std::stop_token stop, std::string_view base, const ProbeLimits& lim);

enum class Identity { kVerified = 0, kUnreachable = 1, kImpostor = 2 };
struct IdentityProbe {
  NodeStatus status;  // filled when verified
  Identity result = Identity::kUnreachable;
};
// The identity proof of `pop`: a fresh nonce, the node's signed document, every check in order.
// No answer, another status or a broken transfer is unreachable; an answer that fails a check
// (or a key of the candidate that is not 32 bytes of Base64) is an impostor.
IdentityProbe ProbeIdentity(std::stop_token stop, const PoP& pop, const ProbeLimits& lim);

// The valid entries among the first 64 of the anchor's directory (URL normalised), or nullopt
// when the anchor did not answer (transport failure, another status than 200, a body that does
// not decode).
std::optional<std::vector<PoP>> FetchDirectory(std::stop_token stop, std::string_view anchor, const ProbeLimits& lim);

}  // namespace cloud
