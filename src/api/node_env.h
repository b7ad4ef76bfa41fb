#pragma once
// The operator's node-discovery settings, read from the environment on every call (an operator
// may change them without restarting the agent's service manager entry).
//
// Thread-safety: pure reads of the environment.

#include <string>
#include <string_view>
#include <vector>

namespace api {

// QUILLORA_DISCOVERY, trimmed and lower-cased, is "0", "no", "off" or "false".
bool DiscoveryDisabled();
// The seed node URLs of QUILLORA_NODES.
std::vector<std::string> NodeSeeds();
// `text` split at every blank, comma, semicolon or line feed, empty pieces dropped (tabs and
// carriage returns stay inside a piece).
std::vector<std::string> SplitNodeList(std::string_view text);
// Discovery is off, or CENTRAL_API_URL fixes the cloud URL.
bool NodeDiscoveryOff();

}  // namespace api
