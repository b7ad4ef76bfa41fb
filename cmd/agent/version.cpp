/*
 * Gives the version text from QUILLORA_AGENT_VERSION when defined, else build::kVersion.
 */
#include "version.h"

#include "common/build_config.h"

namespace agent {

#ifdef QUILLORA_AGENT_VERSION
const char* Version() { return QUILLORA_AGENT_VERSION; }
#else
const char* Version() { return build::kVersion; }
#endif

}  // namespace agent
