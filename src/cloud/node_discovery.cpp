#include "cloud/node_discovery.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "cloud/cloud_trust.h"
#include "cloud/node_probes.h"
#include "cloud/node_url.h"

namespace cloud {
namespace {

struct Cand {
  PoP pop;
  bool central = false;
};

// Candidates by normalised URL, in the order they were first added, at most `max` of them.
class Candidates {
 public:
  explicit Candidates(size_t max) : max_(max) {}
  void Add(Cand c) {
    bool known = by_url_.count(c.pop.url) > 0;
    if (!known && order_.size() >= max_) return;
    if (!known) order_.push_back(c.pop.url);
    by_url_[c.pop.url] = std::move(c);
  }
  bool Has(const std::string& url) const { return by_url_.count(url) > 0; }
  void KeepOnly(const std::set<std::string>& urls) {
    std::erase_if(order_, [&](const std::string& u) { return urls.count(u) == 0; });
    std::erase_if(by_url_, [&](const auto& kv) { return urls.count(kv.first) == 0; });
  }
  std::vector<Cand> InOrder() const {
    std::vector<Cand> out;
    for (const auto& u : order_) out.push_back(by_url_.at(u));
    return out;
  }

 private:
  size_t max_;
  std::map<std::string, Cand> by_url_;
  std::vector<std::string> order_;
};

// Runs task(i) for every i in [0, n) at once, one thread each, and returns when all have ended.
// Should the system refuse a thread, that task runs here instead.
void RunAll(size_t n, const std::function<void(size_t)>& task) {
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    try {
      threads.emplace_back(task, i);
    } catch (const std::system_error&) {
      task(i);
    }
  }
  for (auto& t : threads) t.join();
}

}  // namespace

common::Result<std::vector<NodeStatus>> DiscoverNodes(std::stop_token stop, const DiscoverOptions& opt) {
  ProbeLimits lim;
  lim.timeout = opt.ProbeTimeout.count() > 0 ? opt.ProbeTimeout : kNodeProbeTimeout;
  lim.deadline = opt.Deadline;
  Candidates cands(opt.MaxNodes > 0 ? static_cast<size_t>(opt.MaxNodes) : 24);

  // 1-2. Every anchor's directory at once; each result in its own slot.
  std::vector<std::string> anchors;
  for (const auto& a : opt.Anchors) {
    if (auto n = NormalizeNodeURL(a)) anchors.push_back(*n);
  }
  std::vector<std::optional<std::vector<PoP>>> dirs(anchors.size());
  RunAll(anchors.size(), [&](size_t i) { dirs[i] = FetchDirectory(stop, anchors[i], lim); });
  bool directory_led = std::any_of(dirs.begin(), dirs.end(), [](const auto& d) { return d.has_value(); });

  // 3. Nodes known from before.
  for (const auto& p : opt.Cached) {
    auto url = NormalizeNodeURL(p.url);
    if (!url || p.public_key.empty()) continue;
    PoP c = p;
    c.url = *url;
    cands.Add({std::move(c), false});
  }
  // 4-5. What the directories list replaces them; under a directory, nodes it no longer lists go.
  // A directory trusted in its own right vouches for the keys it lists; any other only names
  // candidates, whose proofs then vouch for nothing.
  std::set<std::string> listed;
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (!dirs[i]) continue;
    const bool vouches = MayVouchForNodes(anchors[i]);
    for (const auto& p : *dirs[i]) {
      listed.insert(p.url);
      if (vouches) VouchForNodeKey(p.url, p.public_key);
      cands.Add({p, false});
    }
  }
  if (directory_led) cands.KeepOnly(listed);
  // 6. Seeds from settings, without a key.
  for (const auto& s : opt.Seeds) {
    auto url = NormalizeNodeURL(s);
    if (url && !cands.Has(*url)) cands.Add({PoP{*url, "", "", "", ""}, false});
  }
  // 7. The anchors themselves, as central candidates.
  for (const auto& a : anchors) cands.Add({PoP{a, "", "", "", ""}, true});

  // 8. Every candidate at once.
  std::vector<Cand> list = cands.InOrder();
  std::mutex mu;
  std::vector<NodeStatus> live;        // guarded by mu, in the order the probes finish
  std::set<std::string> impostors;     // guarded by mu
  RunAll(list.size(), [&](size_t i) {
    const Cand& c = list[i];
    if (c.central || c.pop.public_key.empty()) {
      auto s = ProbeNodeHealth(stop, c.pop.url, lim);
      if (!s) return;
      s->central = c.central;
      std::lock_guard lock(mu);
      live.push_back(std::move(*s));
      return;
    }
    auto probe = ProbeIdentity(stop, c.pop, lim);
    if (probe.result != Identity::kUnreachable) {
      SetNodeProven(c.pop.url, probe.result == Identity::kVerified && NodeKeyVouched(c.pop.url, c.pop.public_key));
    }
    std::lock_guard lock(mu);
    if (probe.result == Identity::kVerified) live.push_back(std::move(probe.status));
    if (probe.result == Identity::kImpostor) impostors.insert(c.pop.url);
  });

  // 9. The registry keeps every relay node that did not fail its proof.
  std::vector<PoP> known;
  for (const auto& c : list) {
    if (!c.central && impostors.count(c.pop.url) == 0) known.push_back(c.pop);
  }
  SetKnownPoPs(known);

  // 10. Best first.
  if (live.empty()) return common::Fail("nem a API central nem nenhum PoP respondeu");
  std::stable_sort(live.begin(), live.end(), [](const NodeStatus& a, const NodeStatus& b) {
    int ta = NodeTier(a), tb = NodeTier(b);
    if (ta != tb) return ta < tb;
    return a.Latency < b.Latency;
  });
  return live;
}

common::Result<std::vector<NodeStatus>> CredentialNodes(common::Result<std::vector<NodeStatus>> ranked) {
  if (!ranked) return ranked;
  std::erase_if(*ranked, [](const NodeStatus& n) { return !MayReceiveCredential(n.url); });
  if (ranked->empty()) return common::Fail("nenhum nó que respondeu pode receber a credencial do totem");
  return ranked;
}

}  // namespace cloud
