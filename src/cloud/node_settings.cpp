/*
 * Reads the operator's node environment settings: a discovery off-switch and the list of seed
 * nodes.
 */
#include "cloud/node_settings.h"

#include "common/build_config.h"
#include "common/env.h"
#include "common/text.h"

namespace cloud {

bool DiscoveryOffValue(std::string_view value) {
  std::string v = common::ToLower(common::TrimSpace(value));
  return v == "0" || v == "no" || v == "off" || v == "false";
}

bool DiscoveryDisabled() { return DiscoveryOffValue(common::EnvRaw("QUILLORA_DISCOVERY")); }

std::vector<std::string> NodeSeeds() {
  std::vector<std::string> seeds = common::SplitCSV(common::EnvRaw("QUILLORA_NODES"));
  // Operator seeds come first and build seeds after; duplicates are kept.
  for (auto& s : common::SplitCSV(build::kDefaultNodeSeeds)) seeds.push_back(std::move(s));
  return seeds;
}

}  // namespace cloud
