/*
 * Sends the wizard's HTTP calls to the agent's local API through cloud::Perform, and every call is
 * cancelled by the stored stop token. Request first asks the bootstrap route for an agent key,
 * then encodes the JSON body and hands both to Raw, which builds and performs that one call.
 */
#include "setupui/agent_bridge.h"

#include <chrono>

#include "cloud/http_transfer.h"
#include "common/json_out.h"
#include "common/json_read.h"

namespace setupui {

AgentBridge::AgentBridge(std::string base, std::stop_token stop)
    : base_(base.empty() ? "http://127.0.0.1:8080" : std::move(base)), stop_(std::move(stop)) {}

common::Result<AgentReply> AgentBridge::Raw(const std::string& method, const std::string& path, const std::string& key,
                                            const std::optional<std::string>& body) const {
  cloud::HttpRequest req;
  req.method = method;
  req.url = base_ + path;
  if (body) req.headers.push_back("Content-Type: application/json");
  if (!key.empty()) req.headers.push_back("X-Agent-Key: " + key);
  req.body = body;
  req.timeout = std::chrono::seconds(100);  // the wizard's client allows no call longer
  req.max_body = kAgentReplyLimit;
  // Redirects are not followed, so a 3xx answer comes back as its own status.
  req.follow_redirects = false;
  auto res = cloud::Perform(stop_, req);
  if (!res) return common::Fail(res.error());
  return AgentReply{res->status, std::move(res->body)};
}

common::Result<AgentReply> AgentBridge::Request(const std::string& method, const std::string& path,
                                                const std::optional<nlohmann::json>& body) const {
  auto boot = Raw("GET", "/api/v1/bootstrap", "", std::nullopt);
  if (!boot) return common::Fail(boot.error());
  std::string key;
  // A non-200 bootstrap, or a reply without a string agent_key, leaves key empty, and Raw then
  // sends no X-Agent-Key header.
  if (boot->status == 200) {
    auto j = common::ParseJSONOrDiscarded(boot->body);
    if (j.is_object() && j.contains("agent_key") && j["agent_key"].is_string()) key = j["agent_key"].get<std::string>();
  }
  std::optional<std::string> encoded;
  if (body) encoded = common::EncodeJSON(*body);
  return Raw(method, path, key, encoded);
}

}  // namespace setupui
