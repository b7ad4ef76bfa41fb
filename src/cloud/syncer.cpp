// The synchroniser's lifecycle, loop, wake-ups, state and callbacks.
#include "cloud/syncer.h"

#include "cloud/node_url.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wake.h"
#include "db/store.h"

namespace cloud {

using Clock = std::chrono::steady_clock;

// The two capacity-one nudges of the loop (push and pull) behind one wait.
class Syncer::Waker {
 public:
  enum class Event { kTimer, kPush, kPull, kStop };

  void Push() { Set(push_); }
  void Pull() { Set(pull_); }
  // Takes a queued pull nudge away; true when there was one.
  bool TakePull() {
    std::lock_guard lock(mu_);
    bool was = pull_;
    pull_ = false;
    return was;
  }

  // Waits for a nudge, the deadline or the stop; a nudge taken is consumed. When several are
  // ready at once (a passed deadline counts), one of them is taken at random, so a stream of
  // nudges can never starve the timed cycle.
  Event Wait(std::stop_token stop, Clock::time_point deadline, std::mt19937_64& rng) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, stop, deadline, [&] { return push_ || pull_; });
    if (stop.stop_requested()) return Event::kStop;
    Event ready[3];
    int n = 0;
    if (Clock::now() >= deadline) ready[n++] = Event::kTimer;
    if (push_) ready[n++] = Event::kPush;
    if (pull_) ready[n++] = Event::kPull;
    if (n == 0) return Event::kTimer;  // woken without cause: treat as the timer's turn
    Event ev = ready[n == 1 ? 0 : rng() % static_cast<uint64_t>(n)];
    if (ev == Event::kPush) push_ = false;
    if (ev == Event::kPull) pull_ = false;
    return ev;
  }

 private:
  void Set(bool& flag) {
    {
      std::lock_guard lock(mu_);
      flag = true;
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  common::StopCondition cv_;
  bool push_ = false;  // guarded by mu_
  bool pull_ = false;  // guarded by mu_
};

namespace {

Options WithDefaults(Options o) {
  const Options d;
  auto fix = [](auto& v, auto def) {
    if (v.count() <= 0) v = def;
  };
  const Timing& dt = d.timing;
  Timing& t = o.timing;
  fix(t.Interval, dt.Interval);
  fix(t.MaxBackoff, dt.MaxBackoff);
  fix(t.PendingBackoffCap, dt.PendingBackoffCap);
  fix(t.TriggerDelay, dt.TriggerDelay);
  fix(t.PullDelay, dt.PullDelay);
  fix(t.RediscoverEvery, dt.RediscoverEvery);
  fix(t.RequestTimeout, dt.RequestTimeout);
  fix(t.PingTimeout, dt.PingTimeout);
  fix(t.RefreshTimeout, dt.RefreshTimeout);
  fix(t.RefreshWindow, dt.RefreshWindow);
  fix(t.LinkProbeTimeout, dt.LinkProbeTimeout);
  fix(t.PrinterReportTimeout, dt.PrinterReportTimeout);
  fix(t.CursorOverlap, dt.CursorOverlap);
  fix(t.CursorWideEvery, dt.CursorWideEvery);
  fix(t.CursorNearOverlap, dt.CursorNearOverlap);
  fix(t.CursorRecheckEvery, dt.CursorRecheckEvery);
  fix(t.MapEvery, dt.MapEvery);
  fix(t.PictureTimeout, dt.PictureTimeout);
  fix(t.KioskSessionTimeout, dt.KioskSessionTimeout);
  fix(t.PairingTimeout, dt.PairingTimeout);
  fix(t.PairingProbeTimeout, dt.PairingProbeTimeout);
  fix(t.LiveBackoffStart, dt.LiveBackoffStart);
  fix(t.LiveBackoffMax, dt.LiveBackoffMax);
  fix(t.LiveIdle, dt.LiveIdle);
  fix(t.LiveWatchEvery, dt.LiveWatchEvery);
  fix(t.LiveNoCredsWait, dt.LiveNoCredsWait);
  fix(t.LiveReconnectWait, dt.LiveReconnectWait);
  fix(t.LiveStableAfter, dt.LiveStableAfter);
  fix(t.PrintPollWait, dt.PrintPollWait);
  fix(t.PrintPollSlack, dt.PrintPollSlack);
  fix(t.PrintPollSpacing, dt.PrintPollSpacing);
  fix(t.PrintUnpairedWait, dt.PrintUnpairedWait);
  fix(t.PrintBackoffUnit, dt.PrintBackoffUnit);
  fix(t.PrintBackoffJitter, dt.PrintBackoffJitter);
  fix(t.PrintUnauthorizedPause, dt.PrintUnauthorizedPause);
  fix(t.PrintReportEvery, dt.PrintReportEvery);
  fix(t.PrintProgressEach, dt.PrintProgressEach);
  fix(t.PrintReportTimeout, dt.PrintReportTimeout);
  if (o.PushBatch <= 0) o.PushBatch = d.PushBatch;
  if (o.PageSize <= 0) o.PageSize = d.PageSize;
  return o;
}

std::string TimeText(const std::optional<common::Time>& t) {
  return t ? common::RFC3339Nano(*t) : std::string("0001-01-01T00:00:00Z");
}

}  // namespace

nlohmann::ordered_json StateJSON(const State& s) {
  nlohmann::ordered_json j;
  j["online"] = s.Online;
  j["running"] = s.Running;
  j["last_cycle_at"] = TimeText(s.LastCycleAt);
  j["last_success_at"] = TimeText(s.LastSuccessAt);
  if (!s.LastError.empty()) j["last_error"] = s.LastError;
  j["consecutive_failures"] = s.ConsecutiveFailures;
  j["total_pushed"] = s.TotalPushed;
  j["last_pulled"] = s.LastPulled;
  j["unauthorized"] = s.Unauthorized;
  return j;
}

std::string NormalizeCategory(std::string_view category) { return common::ToLower(common::TrimSpace(category)); }

Syncer::Syncer(db::LocalStore* store, Client* client, Options opts)
    : store_(store), client_(client), opts_(WithDefaults(std::move(opts))), waker_(std::make_unique<Waker>()) {}

Syncer::~Syncer() { Stop(); }

void Syncer::SetReport(std::string version, ReportFn status) {
  std::lock_guard lock(mu_);
  version_ = std::move(version);
  status_fn_ = std::move(status);
}

void Syncer::OnKioskConfig(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(mu_);
  on_kiosk_config_.push_back(std::move(fn));
}

void Syncer::OnMapUpdate(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  on_map_.push_back(std::move(fn));
}

void Syncer::OnParticipants(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  on_participants_.push_back(std::move(fn));
}

void Syncer::SetRediscover(RediscoverFn fn) {
  std::lock_guard lock(mu_);
  rediscover_ = std::move(fn);
}

void Syncer::SetPullStep(PullFn fn) {
  std::lock_guard lock(mu_);
  pull_ = std::move(fn);
}

void Syncer::SetLiveStream(LiveFn fn) {
  std::lock_guard lock(mu_);
  live_ = std::move(fn);
}

void Syncer::Deliver(std::function<void()> call) {
  {
    std::lock_guard lock(mu_);
    if (cycle_owner_ == std::this_thread::get_id()) {
      deferred_.push_back(std::move(call));
      return;
    }
  }
  call();
}

// Copies the list under mu_ and calls it, in registration order, without any lock held.
template <class... Args>
void Syncer::NotifyAll(std::vector<std::function<void(Args...)>> Syncer::*list, std::decay_t<Args>... args) {
  std::vector<std::function<void(Args...)>> fns;
  {
    std::lock_guard lock(mu_);
    fns = this->*list;
  }
  if (fns.empty()) return;
  Deliver([fns = std::move(fns), args...] {
    for (const auto& f : fns) f(args...);
  });
}

void Syncer::NotifyKioskConfig(const std::string& cfg) { NotifyAll(&Syncer::on_kiosk_config_, cfg); }
void Syncer::NotifyMapUpdate() { NotifyAll(&Syncer::on_map_); }
void Syncer::NotifyParticipants() { NotifyAll(&Syncer::on_participants_); }

void Syncer::SetCloudURL(std::string_view u) {
  // One spelling per cloud, so that "http://h:1/../" is stored and shown as the cloud it names.
  auto url = CanonicalBaseURL(u);
  if (!url) return;
  client_->SetBaseURL(*url);
  (void)store_->SaveConfig("central_url", *url);
}

std::string Syncer::CloudURL() const { return client_->BaseURL(); }

void Syncer::UseCredentials(const Credentials& c) {
  std::lock_guard lock(mu_);
  creds_ = c;
}

Credentials Syncer::CurrentCreds() const {
  std::lock_guard lock(mu_);
  return creds_;
}

State Syncer::GetState() const {
  std::lock_guard lock(mu_);
  return state_;
}

void Syncer::Trigger() { waker_->Push(); }
void Syncer::TriggerPull() { waker_->Pull(); }

void Syncer::Start(const Credentials& c) {
  std::lock_guard life(lifecycle_mu_);
  StopLocked();
  LiveFn live;
  std::stop_token token;
  {
    std::lock_guard lock(mu_);
    // Streams of earlier runs that have ended are joined here; the others end on their own.
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
    run_.emplace();
    token = run_->get_token();
    creds_ = c;
    state_.Running = true;
    live = live_;
  }
  common::Logf("[Sync] Daemon iniciado (evento {}, endpoint {}, intervalo {}).", c.EventID, c.EndpointID,
               common::FormatDuration(opts_.timing.Interval));
  std::thread loop([this, token] { Loop(token); });
  std::lock_guard lock(mu_);
  loop_ = std::move(loop);
  if (live) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    streams_.push_back({std::thread([live = std::move(live), token, c, done] {
                          live(token, c);
                          done->store(true);
                        }),
                        done});
  }
}

void Syncer::Stop() {
  std::lock_guard life(lifecycle_mu_);
  StopLocked();
  // Every live stream too, so none calls a hook once the caller goes on to destroy what the hooks
  // reach. A stream stopping the synchroniser from its own thread is left to end on its own.
  std::vector<Stream> streams;
  {
    std::lock_guard lock(mu_);
    streams.swap(streams_);
    for (auto it = streams.begin(); it != streams.end();) {
      if (it->thread.get_id() == std::this_thread::get_id()) {
        streams_.push_back(std::move(*it));
        it = streams.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : streams)
    if (s.thread.joinable()) s.thread.join();
}

void Syncer::StopLocked() {
  std::optional<std::stop_source> run;
  std::thread loop;
  {
    std::lock_guard lock(mu_);
    run.swap(run_);
    loop.swap(loop_);
    state_.Running = false;
  }
  if (run) run->request_stop();
  if (loop.joinable()) loop.join();
}

void Syncer::Loop(std::stop_token stop) {
  int64_t failures = 0;
  auto settle = [&](bool ok) {
    if (ok) {
      failures = 0;
      return;
    }
    ++failures;
    if (MaybeRediscover(stop, failures)) failures = 1;
  };
  settle(Cycle(stop, false).has_value());
  // The next full cycle's deadline survives nudges, so a busy entrance (a check-in every few
  // seconds) still gets its pings, retries and pulls on time.
  Clock::time_point next_cycle = Clock::now() + NextWait(failures);
  while (!stop.stop_requested()) {
    switch (waker_->Wait(stop, next_cycle, rng_)) {
      case Waker::Event::kStop:
        return;
      case Waker::Event::kTimer:
        settle(Cycle(stop, false).has_value());
        next_cycle = Clock::now() + NextWait(failures);
        break;
      case Waker::Event::kPush: {
        if (!common::SleepFor(stop, opts_.timing.TriggerDelay)) return;
        auto res = PushOnly(stop);
        if (!res && !stop.stop_requested()) {
          common::Logf("[Sync] envio imediato falhou (o ciclo normal tentará de novo): {}", res.error());
        }
        break;
      }
      case Waker::Event::kPull: {
        if (!common::SleepFor(stop, opts_.timing.PullDelay)) return;
        waker_->TakePull();
        settle(PullOnly(stop).has_value());
        break;
      }
    }
  }
}

}  // namespace cloud
