// What a pairing code stands for, asked of the cloud before the agent exists.

#include "cloud/health.h"
#include "cloud/http_transfer.h"
#include "cloud/node_discovery.h"
#include "cloud/node_registry.h"
#include "cloud/node_settings.h"
#include "common/env.h"
#include "common/json_out.h"
#include "common/json_read.h"
#include "common/text.h"
#include "setupui/pair_text.h"
#include "setupui/server.h"

namespace setupui {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// 1 MiB. The request allows one byte more, so a larger answer can be told apart and is never
// decoded.
constexpr size_t kCloudAnswerLimit = 1 << 20;

// The cloud's preview answer with every member of its expected type; nullopt otherwise.
struct PreviewAnswer {
  bool success = false;
  std::string error;
  // Filled only from the allowed keys below, plus "ok" whenever data is present.
  ordered_json data = ordered_json::object();
};

// A missing or null member counts as absent. Any member of the wrong type rejects the whole
// answer, and empty strings are dropped. For example,
// {"success":true,"data":{"kind":"balcao","event_name":""}} gives data
// {"ok":true,"kind":"balcao"}.
std::optional<PreviewAnswer> DecodePreview(const std::string& body) {
  json doc = common::ParseJSONOrDiscarded(body);
  if (!doc.is_object()) return std::nullopt;
  PreviewAnswer a;
  if (auto it = doc.find("success"); it != doc.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    a.success = it->get<bool>();
  }
  if (auto it = doc.find("error"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    a.error = it->get<std::string>();
  }
  auto it = doc.find("data");
  if (it == doc.end() || it->is_null()) return a;
  if (!it->is_object()) return std::nullopt;
  a.data["ok"] = true;
  // Only these five string members are copied; anything else in data is ignored.
  for (const char* key : {"event_name", "event_location", "totem_name", "kind", "profile_name"}) {
    auto m = it->find(key);
    if (m == it->end() || m->is_null()) continue;
    if (!m->is_string()) return std::nullopt;
    if (!m->get<std::string>().empty()) a.data[key] = *m;
  }
  if (auto b = it->find("behavior"); b != it->end() && !b->is_null()) {
    if (!b->is_object()) return std::nullopt;
    if (!b->empty()) a.data["behavior"] = *b;  // passed through as the cloud sent it
  }
  if (auto e = it->find("expires_at"); e != it->end() && !e->is_null()) {
    if (!e->is_string()) return std::nullopt;
    if (!e->get<std::string>().empty()) a.data["expires_at"] = *e;
  }
  return a;
}

// Keeps the environment's order, CENTRAL_API_URL before QUILLORA_CLOUD_URL, and skips blank
// values.
std::vector<std::string> EnvCandidates() {
  std::vector<std::string> out;
  for (const char* key : {"CENTRAL_API_URL", "QUILLORA_CLOUD_URL"}) {
    auto v = std::string(common::TrimSpace(common::EnvRaw(key)));
    if (!v.empty()) out.push_back(v);
  }
  return out;
}

ordered_json Failed(const char* text) { return {{"ok", false}, {"error", text}}; }

}  // namespace

// Reuses the cached URL while it still passes a health probe. Otherwise the environment's
// candidates are probed alone; failing those, node discovery (unless disabled) and then the
// loopback development ports. A found URL is cached, and cloudNamed_ records whether the
// environment named it.
std::string Server::FindCloud(std::stop_token stop, Clock::time_point deadline) {
  std::string cached;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied under the lock so that probing runs without holding mu_.
    cached = cloudURL_;
  }
  if (!cached.empty() && cloud::ProbeHealth(stop, cached, cfg_.timing.cloudProbe).ok) return cached;
  std::string found;
  const std::vector<std::string> env = EnvCandidates();
  if (!env.empty()) {
    found = cloud::DiscoverCloudURL(stop, env, cfg_.timing.cloudProbe).url;  // the environment's choice alone
  } else {
    if (!cloud::DiscoveryDisabled()) {
      cloud::DiscoverOptions o;
      o.Anchors = cloud::CentralAnchors({});
      o.Seeds = cloud::NodeSeeds();
      o.ProbeTimeout = cfg_.timing.cloudProbe;
      // Discovery stops at whichever comes first: the preview's overall deadline or nodeBudget
      // from now.
      o.Deadline = std::min(deadline, Clock::now() + cfg_.timing.nodeBudget);
      // Only a node the agent would trust with the kiosk's token: the code goes nowhere the token may not.
      if (auto nodes = cloud::CredentialNodes(cloud::DiscoverNodes(stop, o)); nodes && !nodes->empty())
        found = nodes->front().url;
    }
    // Whatever answers on this machine's development ports is the cloud.
    if (found.empty()) {
      const std::vector<std::string> ports{"http://127.0.0.1:8787", "http://127.0.0.1:3000"};
      found = cloud::DiscoverCloudURL(stop, ports, cfg_.timing.cloudProbe).url;
    }
  }
  if (!found.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    cloudURL_ = found;
    cloudNamed_ = !env.empty();
  }
  return found;
}

void Server::ForgetCloud() {
  std::lock_guard<std::mutex> lock(mu_);
  cloudURL_.clear();
  cloudNamed_ = false;
}

// The cloud is searched for and the preview is posted within the same previewBudget. A failed
// request or a 5xx forgets the cached cloud, so the next preview looks for it again.
ordered_json Server::CloudPreview(const std::string& code) {
  auto deadline = Clock::now() + cfg_.timing.previewBudget;
  std::stop_source cut;  // the wizard's shutdown ends the search and the request
  // Ties the server's calls_ stop source to cut, so stopping the wizard cancels both discovery and
  // the request.
  std::stop_callback chained(calls_.get_token(), [&] { cut.request_stop(); });
  auto url = FindCloud(cut.get_token(), deadline);
  if (url.empty()) {
    return Failed("Não consegui falar com o servidor do Quillora. Confira a internet deste computador; se ela estiver "
                  "funcionando, o suporte precisa verificar o servidor.");
  }
  cloud::HttpRequest req;
  req.method = "POST";
  req.url = url + "/api/v1/sync/pairing/preview";
  req.headers = {"Content-Type: application/json"};
  req.body = common::EncodeJSON(json{{"pairing_code", code}});
  // Whatever is left of the budget, but never less than 1ms, even once the deadline has passed.
  req.timeout = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  req.max_body = kCloudAnswerLimit + 1;
  auto res = cloud::Perform(cut.get_token(), req);
  if (!res) {
    ForgetCloud();
    return Failed("Não consegui falar com o servidor do Quillora. Confira a internet deste computador e tente de novo.");
  }
  if (res->status == 429) return Failed("Muitas tentativas. Espere alguns minutos e tente de novo.");
  std::optional<PreviewAnswer> a;
  // An answer past the limit leaves a empty and falls through to the status checks.
  if (res->body.size() <= kCloudAnswerLimit) a = DecodePreview(res->body);
  if (res->status == 200 && a && a->success) {
    // A success without data has an empty object, so it becomes {"ok":true}.
    if (a->data.empty()) a->data["ok"] = true;
    return a->data;
  }
  // Only a 401 whose error mentions "pareamento", in any case, is reported as an unknown or
  // expired code.
  if (res->status == 401 && a && common::ToLower(a->error).find("pareamento") != std::string::npos) {
    return Failed("Código não encontrado ou vencido. Confira no painel ou gere outro em Totens → Adicionar totem.");
  }
  if (res->status >= 500) {
    ForgetCloud();
    return Failed("O servidor do Quillora está com problema agora. Tente de novo em instantes.");
  }
  // Every other outcome reports ok with no details. This covers a 200 without success, other 4xx
  // answers and undecodable bodies.
  return {{"ok", true}};
}

}  // namespace setupui
