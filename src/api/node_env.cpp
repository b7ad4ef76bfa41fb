#include "api/node_env.h"

#include "cloud/node_settings.h"
#include "common/env.h"
#include "common/text.h"

namespace api {

bool NodeDiscoveryOff() {
  return cloud::DiscoveryDisabled() || !common::TrimSpace(common::EnvRaw("CENTRAL_API_URL")).empty();
}

}  // namespace api
