#include "cloud_url.h"

#include "common/build_config.h"
#include "common/env.h"
#include "common/text.h"

namespace agent {
namespace {

std::string NoTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

CloudChoice ResolveCloudURL(db::LocalStore& store, const AgentConfig& cfg) {
  std::string flag(common::TrimSpace(cfg.centralURL));
  if (cfg.centralFlagSet && !flag.empty()) return {NoTrailingSlash(flag), "flag -central (offline no boot)", true};

  std::string env = common::EnvOr("CENTRAL_API_URL", "");
  if (env.empty()) env = common::EnvOr("QUILLORA_CLOUD_URL", "");
  if (!env.empty()) return {NoTrailingSlash(env), "variável de ambiente (offline no boot)", true};

  std::string saved(common::TrimSpace(store.GetConfig("central_url").value_or("")));
  if (!saved.empty()) return {NoTrailingSlash(saved), "configuração salva no SQLite (offline no boot)", false};

  std::string built(common::TrimSpace(build::kDefaultCloudURL));
  if (!built.empty()) {
    std::string url = NoTrailingSlash(built);
    store.SetConfig("central_url", url);
    return {url, "DefaultCloudURL do binário (offline no boot)", false};
  }
  return {NoTrailingSlash(flag), "padrão local (aguardando pareamento/rede)", false};
}

std::vector<std::string> TrustedHostsFromBuild() {
  std::vector<std::string> hosts = common::SplitCSV(build::kDefaultTrustedHosts);
  for (auto& h : common::SplitCSV(common::EnvOr("QUILLORA_TRUSTED_HOSTS", ""))) hosts.push_back(h);
  std::string cloudURL(common::TrimSpace(build::kDefaultCloudURL));
  if (!cloudURL.empty()) hosts.push_back(cloudURL);
  return hosts;
}

}  // namespace agent
