/*
 * Moves the synchroniser's cloud URL between nodes returned by credential discovery, reading and
 * setting it only through the syncer. `Rediscover` runs discovery once and asks `PickFailover` for
 * a node; `Maintain` sleeps until the first check, then until each period, and calls `Check`.
 * `Check` moves only when `ShouldSwitch` accepts the ranking. Neither method does anything when
 * the URL was forced.
 */
#include "node_manager.h"

#include "cloud/node_switch.h"
#include "common/log.h"
#include "common/wake.h"

namespace agent {

NodeManager::NodeManager(db::LocalStore& store, cloud::Syncer& syncer, bool forced, CloudSettings settings)
    : store_(store), syncer_(syncer), forced_(forced), settings_(std::move(settings)) {}

bool NodeManager::Rediscover(std::stop_token stop) {
  // Returns false without any discovery, so a forced URL never counts as a successful rediscovery.
  if (forced_) return false;
  auto ranked = DiscoverCredentialNodes(stop, store_, settings_, settings_.timing.Failover);
  if (!ranked) return false;
  std::string cur = syncer_.CloudURL();
  auto pick = cloud::PickFailover(*ranked, cur);
  // The URL is set only when the failover pick differs from the current URL, yet the method
  // reports success either way.
  if (pick.differs) {
    common::Logf("🔁 Nó {} não responde bem. Trocando para {} ({} ms, {}).", cur, pick.node.url, pick.node.latency_ms,
                 pick.node.name);
    syncer_.SetCloudURL(pick.node.url);
  }
  return true;
}

void NodeManager::Maintain(std::stop_token stop) {
  if (forced_ || settings_.discoveryOff) return;
  using Clock = std::chrono::steady_clock;
  const auto& t = settings_.timing;
  auto start = Clock::now();
  auto first = start + t.MaintainFirst;
  bool first_done = false;
  auto tick = start + t.MaintainEvery;
  while (!stop.stop_requested()) {
    // Before the first check it wakes at the earlier of the first check and the next tick. With a
    // 30 s first check and a 10 min period, it wakes at 30 s, then at 10 min, 20 min and so on.
    auto next = first_done ? tick : std::min(first, tick);
    // A stop during the sleep returns at once, without a final check.
    if (!common::SleepFor(stop, next - Clock::now())) return;
    auto now = Clock::now();
    if (now >= first) first_done = true;
    while (tick <= now) tick += t.MaintainEvery;  // a period missed while checking is skipped
    Check(stop);
  }
}

void NodeManager::Check(std::stop_token stop) {
  std::string cur = syncer_.CloudURL();
  // A loopback URL skips discovery entirely, so a local development cloud is never left.
  if (IsLoopbackURL(cur)) return;
  auto ranked = DiscoverCredentialNodes(stop, store_, settings_, settings_.timing.Maintain);
  if (!ranked || !cloud::ShouldSwitch(*ranked, cur)) return;
  const cloud::NodeStatus& best = ranked->front();
  common::Logf("🌍 Nó melhor encontrado: {} ({} ms, {}). Trocando de {}.", best.url, best.latency_ms, best.name, cur);
  syncer_.SetCloudURL(best.url);
}

}  // namespace agent
