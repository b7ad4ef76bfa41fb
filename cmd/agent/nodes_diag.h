#pragma once
// The -nodes-diag report: the anchors, seeds and stored nodes, then every live node ranked with
// its latency, origin and kind, and which one the agent would use.

#include <stop_token>
#include <string>
#include <vector>

#include "agent_config.h"
#include "cloud/node_status.h"
#include "cloud_settings.h"
#include "common/error.h"
#include "db/store.h"

namespace agent {

struct NodesDiag {
  std::vector<std::string> anchors;
  std::vector<std::string> seeds;
  std::vector<std::string> saved;  // URLs of the stored nodes that loaded
  common::Result<std::vector<cloud::NodeStatus>> ranked = std::vector<cloud::NodeStatus>{};
  std::string explicitBy;  // where the operator named the cloud URL (no discovery then), or empty
  std::string target;      // the ranked node the agent moves to: the first that may receive the credential
  std::vector<std::string> noCredential;  // the ranked nodes the agent may not hand its credential to
  std::string choice;      // "<url> [<why>]" when no discovered node is the agent's choice
};

// The report's text. Column widths count characters, not bytes.
std::string FormatNodesDiag(const NodesDiag& d);

// Runs the discovery (12 s at most; a success stores the refreshed node list in `store`) when the
// agent would, and prints the report on standard output, ending with the URL the agent would follow
// when no node answered or the operator named one: the agent's own choice with these settings.
void PrintNodesDiag(std::stop_token stop, db::LocalStore& store, const AgentConfig& cfg, const CloudSettings& settings);

// Mode -nodes-diag: the report over the database at `cfg.dbPath`, or over an empty in-memory one
// when that cannot be opened. The exit status, always 0.
int NodesDiagMode(std::stop_token stop, const AgentConfig& cfg);

}  // namespace agent
