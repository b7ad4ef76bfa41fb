/*
 * Compares a ranked node list, best first, with the current URL after TrimBaseURL to decide
 * whether to move and where to fail over.
 */
#include "cloud/node_switch.h"

#include <algorithm>

#include "cloud/client.h"

namespace cloud {

bool ShouldSwitch(const std::vector<NodeStatus>& ranked, std::string_view cur_raw) {
  if (ranked.empty()) return false;
  std::string cur = TrimBaseURL(cur_raw);
  const NodeStatus& best = ranked.front();
  if (best.url == cur) return false;
  auto it = std::find_if(ranked.begin(), ranked.end(), [&](const NodeStatus& n) { return n.url == cur; });
  // The current node being absent from the list means it did not answer.
  if (it == ranked.end()) return true;
  int best_tier = NodeTier(best), cur_tier = NodeTier(*it);
  if (best_tier != cur_tier) return best_tier < cur_tier;
  // Integer nanoseconds: a 300 ms current node gives a 210 ms bar, so the best must stay under 170
  // ms.
  auto bar = std::chrono::nanoseconds(it->Latency.count() * 7 / 10);
  return best.Latency + std::chrono::milliseconds(40) < bar;
}

Failover PickFailover(const std::vector<NodeStatus>& ranked, std::string_view cur_raw) {
  if (ranked.empty()) return {};
  std::string cur = TrimBaseURL(cur_raw);
  for (const auto& n : ranked) {
    if (n.url != cur) return {n, true};
  }
  return {ranked.front(), false};
}

}  // namespace cloud
