/*
 * Reads the operator's node-discovery settings from the environment on each call: the discovery
 * switch word, the seed list cut into pieces, and whether a fixed CENTRAL_API_URL turns discovery
 * off.
 */
#include "api/node_env.h"

#include "common/env.h"
#include "common/text.h"

namespace api {

bool DiscoveryDisabled() {
  const std::string v = common::ToLower(common::TrimSpace(common::EnvRaw("QUILLORA_DISCOVERY")));
  return v == "0" || v == "no" || v == "off" || v == "false";
}

std::vector<std::string> SplitNodeList(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ';' || c == '\n') {
      // A run of separators adds no empty piece, since `cur` is already empty at the second one.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::vector<std::string> NodeSeeds() { return SplitNodeList(common::EnvRaw("QUILLORA_NODES")); }

// A CENTRAL_API_URL of only blanks counts as unset and leaves discovery on.
bool NodeDiscoveryOff() { return DiscoveryDisabled() || !common::TrimSpace(common::EnvRaw("CENTRAL_API_URL")).empty(); }

}  // namespace api
