#pragma once
// One live node as discovery found it, and the tier that ranks it.

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace cloud {

struct NodeStatus {
  std::string url;     // normalised base URL
  std::string name;    // from the node's answer, else from the directory
  std::string region;
  std::string pop_id;  // the verified fingerprint (identity-proven nodes only)
  bool central = false;   // a central anchor
  bool verified = false;  // passed the identity proof
  std::chrono::nanoseconds Latency{0};
  int64_t latency_ms = 0;  // Latency in whole milliseconds, truncated
  bool origin_ok = true;   // false when the node reports its origin as down
};

// JSON in the order url, name, region, pop_id, central, verified, latency_ms, origin_ok; empty
// texts and false flags (other than origin_ok) omitted.
nlohmann::ordered_json NodeStatusJSON(const NodeStatus& n);

// 0: a relay node with its origin up; 1: the central API with its origin up; 2: origin down.
int NodeTier(const NodeStatus& n);

}  // namespace cloud
