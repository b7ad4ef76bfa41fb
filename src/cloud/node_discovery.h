#pragma once
// Node discovery: which relay nodes and central anchors answer, how fast, and which nodes prove
// their identity; the live ones ranked best first.
//
// Every anchor's directory is fetched at once, then every candidate is probed at once (one owned
// thread per request, all joined before `DiscoverNodes` returns), so a discovery takes about two
// probe time-outs at most. A stop request ends every request at once.
//
// Side effects: the known-node registry is replaced by the relay-node candidates that did not fail
// the identity proof (unreachable nodes and key-less seeds stay known); the keys a trusted
// directory lists are vouched for, and a node's proof counts (cloud_trust.h) only under such a key. Thread-safety: may run on
// several threads at once; the last registry replacement wins.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cloud/node_registry.h"
#include "cloud/node_status.h"
#include "common/error.h"

namespace cloud {

struct DiscoverOptions {
  std::vector<std::string> Anchors;  // central API base URLs: directory sources and central candidates
  std::vector<std::string> Seeds;    // node URLs from settings, probed without a key
  std::vector<PoP> Cached;           // nodes known from earlier discoveries
  std::chrono::milliseconds ProbeTimeout{0};  // per request; 0 or less: 2.5 s
  int MaxNodes = 0;                           // most candidates probed; 0 or less: 24
  // The caller's overall limit: no request runs past it.
  std::optional<std::chrono::steady_clock::time_point> Deadline;
};

// The live nodes ranked by tier, then latency (ties keep the order their probes finished), or
// "nem a API central nem nenhum PoP respondeu".
common::Result<std::vector<NodeStatus>> DiscoverNodes(std::stop_token stop, const DiscoverOptions& opt);

// The nodes of a discovery's ranking that may receive the kiosk's credential (cloud_trust.h), in
// order: the only ones the agent moves to, since on any other every call would go without it. A
// failed discovery stays as it is; "nenhum nó que respondeu pode receber a credencial do totem"
// when none of the live nodes may.
common::Result<std::vector<NodeStatus>> CredentialNodes(common::Result<std::vector<NodeStatus>> ranked);

}  // namespace cloud
