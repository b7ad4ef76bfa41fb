/*
 * Serialises a node's status to ordered JSON, skipping empty texts and false flags, and ranks
 * nodes into tiers, lower preferred.
 */
#include "cloud/node_status.h"

namespace cloud {

nlohmann::ordered_json NodeStatusJSON(const NodeStatus& n) {
  nlohmann::ordered_json j;
  j["url"] = n.url;
  if (!n.name.empty()) j["name"] = n.name;
  if (!n.region.empty()) j["region"] = n.region;
  if (!n.pop_id.empty()) j["pop_id"] = n.pop_id;
  if (n.central) j["central"] = true;
  if (n.verified) j["verified"] = true;
  j["latency_ms"] = n.latency_ms;
  j["origin_ok"] = n.origin_ok;
  return j;
}

int NodeTier(const NodeStatus& n) {
  // Origin down wins over central: such a node is tier 2.
  if (!n.origin_ok) return 2;
  return n.central ? 1 : 0;
}

}  // namespace cloud
