#pragma once
// The operator's node settings: whether node discovery runs at all, and the nodes always probed.
// The one reading of QUILLORA_DISCOVERY and QUILLORA_NODES for the agent, its API and the wizard.

#include <string>
#include <string_view>
#include <vector>

namespace cloud {

// QUILLORA_DISCOVERY, trimmed and lower-cased, is "0", "no", "off" or "false".
bool DiscoveryDisabled();
// Whether one value of QUILLORA_DISCOVERY turns discovery off.
bool DiscoveryOffValue(std::string_view value);
// The URLs of QUILLORA_NODES, then those of the build's node seeds (lists split at commas,
// semicolons, line feeds and blanks).
std::vector<std::string> NodeSeeds();

}  // namespace cloud
