// The Linux stand-in has one desktop: a service of the stand-in manager (QUILLORA_SIM_SERVICE set)
// counts as off it, and a program it starts for the user is an ordinary detached program that is
// no service and has the user's rights, not elevated (as the console user's token on Windows,
// the limited one where the user is an administrator).

#include "common/env.h"
#include "platform/processes.h"
#include "platform/user_session.h"

namespace platform {

bool OnUserDesktop() { return common::EnvOr("QUILLORA_SIM_SERVICE", "").empty(); }

common::Result<int> StartInUserSession(const std::string& program, const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& env) {
  DetachedOptions o;
  o.env = env;
  o.env.emplace_back("QUILLORA_SIM_SERVICE", "");
  o.env.emplace_back("QUILLORA_SIM_ELEVATED", "0");  // the user's own token, not the service's
  return SpawnDetached(program, args, o);
}

}  // namespace platform
