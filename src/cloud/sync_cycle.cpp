// One synchronisation cycle, the quick push and pull, the wait between cycles and re-discovery.
#include <fmt/format.h>

#include "cloud/errors.h"
#include "cloud/syncer.h"
#include "common/log.h"
#include "db/store.h"

namespace cloud {

using Clock = std::chrono::steady_clock;

// Holds cycle_mu_ and marks this task as the cycle's owner, so that callbacks raised meanwhile
// wait until the lock is released and then run on this same task without any lock held.
class Syncer::CycleLock {
 public:
  // cycle_mu_ is taken first and mu_ only briefly inside it, so the loop, quick push and quick
  // pull wait for each other while state reads through mu_ do not.
  explicit CycleLock(Syncer& s) : s_(s), lock_(s.cycle_mu_) {
    std::lock_guard g(s_.mu_);
    s_.cycle_owner_ = std::this_thread::get_id();
  }
  // The owner is cleared and the deferred calls taken under mu_ before cycle_mu_ is released, so a
  // Deliver on this thread after that point runs its call at once.
  ~CycleLock() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard g(s_.mu_);
      s_.cycle_owner_ = std::thread::id();
      calls.swap(s_.deferred_);
    }
    lock_.unlock();
    for (auto& c : calls) c();
  }

 private:
  Syncer& s_;
  std::unique_lock<std::mutex> lock_;
};

common::Status Syncer::SyncNow(std::stop_token stop, bool full) {
  Credentials c = CurrentCreds();
  if (c.Token.empty() || c.EventID.empty()) return common::Fail("totem ainda não foi pareado com um evento");
  return Cycle(stop, full);
}

// The step is copied under mu_ and called without it; with no step set the pull reports 0 and no
// error.
common::Result<int64_t> Syncer::Pull(std::stop_token stop, bool full, const Credentials& c) {
  PullFn pull;
  {
    std::lock_guard lock(mu_);
    pull = pull_;
  }
  if (!pull) return int64_t{0};
  return pull(stop, full, c);
}

// Every step runs even when an earlier one failed; the errors are joined into one, and only that
// joined error decides failure.
common::Status Syncer::Cycle(std::stop_token stop, bool full) {
  CycleLock hold(*this);
  std::vector<common::Error> errs;
  if (auto r = MaybeRefreshToken(stop); !r) errs.push_back(common::Error::Wrap(r.error(), "renovação do token"));
  // Read after the refresh, so this cycle uses a token renewed just before.
  Credentials c = CurrentCreds();
  auto ping = Ping(stop, c);
  if (!ping) errs.push_back(common::Error::Wrap(ping.error(), "ping"));
  Upload up = Push(stop, c);
  if (up.err) errs.push_back(common::Error::Wrap(*up.err, "envio de check-ins"));
  auto pulled = Pull(stop, full, c);
  if (!pulled) errs.push_back(common::Error::Wrap(pulled.error(), "manifesto"));

  common::Time now = common::Now();
  std::optional<common::Error> joined;
  if (!errs.empty()) joined = JoinErrors(errs);
  int64_t failures = 0;
  {
    std::lock_guard lock(mu_);
    state_.LastCycleAt = now;
    state_.Online = ping.has_value();
    state_.TotalPushed += up.acked;
    // A failed pull records 0.
    state_.LastPulled = pulled.value_or(0);
    if (joined) {
      failures = ++state_.ConsecutiveFailures;
      state_.LastError = joined->Text();
      state_.Unauthorized = common::Is(*joined, ErrUnauthorized);
    } else {
      state_.LastSuccessAt = now;
      state_.LastError.clear();
      state_.ConsecutiveFailures = 0;
      state_.Unauthorized = false;
    }
  }
  if (!joined) return {};
  // Logs the 1st failure and every 10th (10, 20, …), so a long offline spell does not flood the
  // log.
  if (failures == 1 || failures % 10 == 0) {
    common::Logf("[Sync] ⚠️ ciclo com falha ({} seguidas; offline é tratado normalmente): {}", failures, *joined);
  }
  return common::Fail(*joined);
}

// Only the upload: no token refresh, ping or pull, and neither the failure count nor LastCycleAt
// changes.
common::Status Syncer::PushOnly(std::stop_token stop) {
  CycleLock hold(*this);
  Upload up = Push(stop, CurrentCreds());
  {
    std::lock_guard lock(mu_);
    state_.TotalPushed += up.acked;
  }
  if (up.err) return common::Fail(*up.err);
  return {};
}

common::Status Syncer::PullOnly(std::stop_token stop) {
  CycleLock hold(*this);
  if (auto r = MaybeRefreshToken(stop); !r) return common::FailWrap(r.error(), "renovação do token");
  auto pulled = Pull(stop, false, CurrentCreds());
  if (!pulled) {
    // Errors caused by stopping are not logged.
    if (!stop.stop_requested()) {
      common::Logf("[Sync] leitura em tempo real falhou (o ciclo normal tentará de novo): {}", pulled.error());
    }
    return common::Fail(pulled.error());
  }
  std::lock_guard lock(mu_);
  // LastPulled changes only when something was pulled, so an empty quick pull keeps the last full
  // cycle's count.
  if (*pulled > 0) state_.LastPulled = *pulled;
  state_.LastSuccessAt = common::Now();
  return {};
}

std::chrono::nanoseconds BaseWait(const Timing& t, int64_t failures, bool uploads_pending) {
  std::chrono::nanoseconds wait = t.Interval;
  if (failures <= 0) return wait;
  // Doubling stops once MaxBackoff is reached, so large failure counts cannot overflow: Interval
  // 10 s with MaxBackoff 5 min gives 80 s after 3 failures and 640 s, capped to 300 s, after 6.
  for (int64_t i = 0; i < failures && wait < t.MaxBackoff; ++i) wait *= 2;
  if (wait > t.MaxBackoff) wait = t.MaxBackoff;
  // Waiting uploads keep a failing loop close: the cloud may be back any moment.
  if (uploads_pending && wait > t.PendingBackoffCap) wait = t.PendingBackoffCap;
  return wait;
}

std::chrono::nanoseconds Syncer::NextWait(int64_t failures) {
  const Timing& t = opts_.timing;
  bool pending = false;
  // The store is asked only when the cap could shorten the wait; a failed stats read counts as
  // nothing pending.
  if (failures > 0 && BaseWait(t, failures, false) > t.PendingBackoffCap) {
    auto stats = store_->GetStats();
    pending = stats && (stats->PendingRegistrations > 0 || stats->PendingSync > 0);
  }
  std::chrono::nanoseconds wait = BaseWait(t, failures, pending);
  std::uniform_real_distribution<double> factor(0.8, 1.2);
  // A 60 s wait becomes 48–72 s, which spreads out agents that fail at the same time.
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(wait.count()) * factor(rng_)));
}

bool Syncer::MaybeRediscover(std::stop_token stop, int64_t failures) {
  // Never on the first failure; after that at most once per RediscoverEvery. The time is recorded
  // before the hook runs, so a failed discovery also waits, and the hook is called without mu_
  // held.
  if (failures <= 1) return false;
  RediscoverFn hook;
  {
    std::lock_guard lock(mu_);
    if (!rediscover_) return false;
    auto now = Clock::now();
    if (last_rediscover_ && now - *last_rediscover_ < opts_.timing.RediscoverEvery) return false;
    last_rediscover_ = now;
    hook = rediscover_;
  }
  return hook(stop);
}

}  // namespace cloud
