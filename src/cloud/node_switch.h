#pragma once
// When the agent moves from its current node to another.
//
// `cur` is compared with node URLs after trimming blanks and trailing "/" (exact, case-sensitive).
// Thread-safety: pure functions.

#include <string_view>
#include <vector>

#include "cloud/node_status.h"

namespace cloud {

// Whether the agent should move from `cur` to the first (best) node of `ranked`: yes when `cur`
// did not answer or the best has a better tier; between equal tiers only when the best is
// clearly faster (its latency plus 40 ms below 7/10 of the current one's).
bool ShouldSwitch(const std::vector<NodeStatus>& ranked, std::string_view cur);

struct Failover {
  NodeStatus node;
  bool differs = false;  // `node` is not `cur`
};
// The first node of `ranked` that is not `cur`; else the first node (not differing), or an empty
// status for an empty list.
Failover PickFailover(const std::vector<NodeStatus>& ranked, std::string_view cur);

}  // namespace cloud
