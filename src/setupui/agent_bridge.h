#pragma once
// The wizard's calls to the installed agent's local API.
//
// Thread-safety: the calls may run on any number of tasks at once. Every call ends when `stop`
// is requested (the wizard's shutdown).

#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace setupui {

inline constexpr size_t kAgentReplyLimit = 1 << 20;  // bytes of an agent reply that are read

struct AgentReply {
  int status = 0;
  std::string body;
};

class AgentBridge {
 public:
  // `base` empty: http://127.0.0.1:8080.
  AgentBridge(std::string base, std::stop_token stop);

  // One request: Content-Type only with a body, X-Agent-Key only with a key. Only a failure to
  // get an answer is an error; every status comes back as it is.
  common::Result<AgentReply> Raw(const std::string& method, const std::string& path, const std::string& key,
                                 const std::optional<std::string>& body) const;
  // The agent key from the bootstrap first (none when it is refused or does not decode), then the
  // request with it. A failure of the bootstrap call is the error.
  common::Result<AgentReply> Request(const std::string& method, const std::string& path,
                                     const std::optional<nlohmann::json>& body) const;

 private:
  std::string base_;
  std::stop_token stop_;
};

}  // namespace setupui
