#pragma once
// Whether the API may run node discovery, read from the environment on every call (an operator
// may change the settings without restarting the agent's service manager entry).
//
// Thread-safety: pure reads of the environment.

namespace api {

// Discovery is off (QUILLORA_DISCOVERY), or CENTRAL_API_URL fixes the cloud URL.
bool NodeDiscoveryOff();

}  // namespace api
