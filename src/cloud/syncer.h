#pragma once
// The synchroniser: keeps a paired agent and the cloud in step while the agent runs.
//
// One loop task runs a cycle every `Interval` (longer after failures, sooner when nudged):
// refresh the token when it expires within 24 h, report presence (ping), upload walk-up
// registrations and check-ins, pull the manifest. Push nudges (`Trigger`) run a quick upload, pull
// nudges (`TriggerPull`) a quick pull; a nudge never postpones the next full cycle. Offline is
// normal: failures only lengthen the wait.
//
// Extension points (set before `Start`; each runs on the task that needs it):
//   SetPullStep   - the manifest pull of a cycle and of a quick pull (none: nothing pulled);
//   SetLiveStream - the live event task started by `Start` with the synchroniser's own stop token;
//   SetRediscover - node re-discovery after the second failed cycle in a row.
// Pull, stream and pairing code reach the client, store, options, credentials and the
// notifications through the public accessors below.
//
// Owner: the agent start-up (one per agent). It must outlive nothing it uses: the store and the
// client outlive it. Thread-safety: every public method may be called from any thread, except
// that a callback or step must not call `Start`, `Stop`, `SyncNow` or `Cycle` (cycles are
// serialised by one mutex). Callbacks run without any of the synchroniser's locks held: those
// raised during a cycle are delivered right after the cycle releases its lock, on the same task.
// Lifetime: `Stop` ends and joins the loop; the live stream is cancelled and not waited for, and
// is joined at the latest by the destructor.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/client.h"
#include "cloud/timing.h"
#include "common/error.h"
#include "common/timefmt.h"

namespace db {
class LocalStore;
}

namespace cloud {

struct Options {
  Timing timing;
  int PushBatch = 100;  // check-ins per upload request
  int PageSize = 2000;  // participants per manifest page
};

struct Credentials {
  std::string EndpointID;
  std::string TenantID;
  std::string EventID;
  std::string Token;
};

// A snapshot of the synchroniser for the local API.
struct State {
  bool Online = false;                     // the last cycle's ping succeeded
  bool Running = false;                    // started and not stopped
  std::optional<common::Time> LastCycleAt;    // end of the last full cycle
  std::optional<common::Time> LastSuccessAt;  // end of the last clean cycle or quick pull
  std::string LastError;                   // joined errors of the last failed cycle
  int64_t ConsecutiveFailures = 0;
  int64_t TotalPushed = 0;                 // check-ins acknowledged since start
  int64_t LastPulled = 0;                  // participants received by the last pull
  bool Unauthorized = false;               // the last failed cycle met a 401/403
};
// JSON in the order online, running, last_cycle_at, last_success_at, last_error (omitted when
// empty), consecutive_failures, total_pushed, last_pulled, unauthorized; unset times are
// "0001-01-01T00:00:00Z".
nlohmann::ordered_json StateJSON(const State& s);

// The wait before the next full cycle, before its random factor of [0.8, 1.2): Interval doubled
// once per failure up to MaxBackoff; while uploads are pending a failing loop waits at most
// PendingBackoffCap.
std::chrono::nanoseconds BaseWait(const Timing& t, int64_t failures, bool uploads_pending);

// The trimmed, lower-cased category: the key of the stored badge templates.
std::string NormalizeCategory(std::string_view category);

class Syncer {
 public:
  // The printer report for the ping; must return a JSON object and honour the deadline.
  using ReportFn = std::function<nlohmann::json(std::stop_token, std::chrono::steady_clock::time_point deadline)>;
  // The manifest pull: participants written plus removed, or an error.
  using PullFn = std::function<common::Result<int64_t>(std::stop_token, bool full, const Credentials&)>;
  // The live event task body; returns when the token is stopped.
  using LiveFn = std::function<void(std::stop_token, Credentials)>;
  // Node re-discovery; true when discovery succeeded (whether or not the node changed).
  using RediscoverFn = std::function<bool(std::stop_token)>;

  Syncer(db::LocalStore* store, Client* client, Options opts = {});
  ~Syncer();
  Syncer(const Syncer&) = delete;
  Syncer& operator=(const Syncer&) = delete;

  // ---- wiring (any time; normally before Start) ----
  void SetReport(std::string version, ReportFn status);
  void OnKioskConfig(std::function<void(const std::string&)> fn);
  void OnMapUpdate(std::function<void()> fn);
  void OnParticipants(std::function<void()> fn);
  void SetRediscover(RediscoverFn fn);
  void SetPullStep(PullFn fn);
  void SetLiveStream(LiveFn fn);

  // ---- lifecycle ----
  // Stops a running loop, then starts the loop and the live stream with `c` under a fresh
  // context of its own (not linked to any caller's).
  void Start(const Credentials& c);
  // Cancels the context and waits for the loop and every live stream (those of earlier runs too);
  // returns at once when not running. Once it returns no hook is called until the next `Start`.
  void Stop();

  // ---- use ----
  State GetState() const;
  void Trigger();      // push soon (never blocks)
  void TriggerPull();  // pull soon (never blocks)
  // A full cycle on the caller's task, once paired; else "totem ainda não foi pareado com um evento".
  common::Status SyncNow(std::stop_token stop, bool full);
  common::Status Cycle(std::stop_token stop, bool full);
  void SetCloudURL(std::string_view u);
  std::string CloudURL() const;
  void UseCredentials(const Credentials& c);
  Credentials CurrentCreds() const;

  // ---- for the pull, stream and pairing code ----
  Client& client() const { return *client_; }
  db::LocalStore& store() const { return *store_; }
  const Options& options() const { return opts_; }
  // Serialises walk-up registrations (held by the registration code across its checks and write).
  std::mutex& registration_mutex() { return registration_mu_; }
  // Call the registered callbacks in registration order (see the class comment for when).
  void NotifyKioskConfig(const std::string& cfg);
  void NotifyMapUpdate();
  void NotifyParticipants();

 private:
  class Waker;
  struct Upload {
    int64_t acked = 0;
    std::optional<common::Error> err;
  };

  void StopLocked();  // Stop's work; lifecycle_mu_ held
  void Loop(std::stop_token stop);
  common::Status PushOnly(std::stop_token stop);
  common::Status PullOnly(std::stop_token stop);
  std::chrono::nanoseconds NextWait(int64_t failures);
  bool MaybeRediscover(std::stop_token stop, int64_t failures);
  common::Status MaybeRefreshToken(std::stop_token stop);
  common::Status Ping(std::stop_token stop, const Credentials& c);
  common::Result<int64_t> Pull(std::stop_token stop, bool full, const Credentials& c);
  Upload Push(std::stop_token stop, const Credentials& c);
  std::optional<common::Error> PushRegistrations(std::stop_token stop, const Credentials& c);
  std::optional<common::Error> PushCheckins(std::stop_token stop, const Credentials& c, int64_t& acked);

  // Holds cycle_mu_ for one cycle, quick push or quick pull; delivers the callbacks raised meanwhile
  // once released.
  class CycleLock;
  void Deliver(std::function<void()> call);
  template <class... Args>
  void NotifyAll(std::vector<std::function<void(Args...)>> Syncer::*list, std::decay_t<Args>... args);

  db::LocalStore* const store_;
  Client* const client_;
  const Options opts_;
  std::unique_ptr<Waker> waker_;

  std::mutex lifecycle_mu_;  // serialises Start and Stop
  std::mutex cycle_mu_;      // one cycle, quick push or quick pull at a time
  std::mutex registration_mu_;

  mutable std::mutex mu_;
  std::optional<std::stop_source> run_;                       // guarded by mu_
  std::thread loop_;                                          // guarded by mu_
  struct Stream {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Stream> streams_;                               // guarded by mu_
  Credentials creds_;                                         // guarded by mu_
  State state_;                                               // guarded by mu_
  std::vector<std::function<void(const std::string&)>> on_kiosk_config_;  // guarded by mu_
  std::vector<std::function<void()>> on_map_;                 // guarded by mu_
  std::vector<std::function<void()>> on_participants_;        // guarded by mu_
  RediscoverFn rediscover_;                                   // guarded by mu_
  std::optional<std::chrono::steady_clock::time_point> last_rediscover_;  // guarded by mu_
  std::string version_;                                       // guarded by mu_
  ReportFn status_fn_;                                        // guarded by mu_
  PullFn pull_;                                               // guarded by mu_
  LiveFn live_;                                               // guarded by mu_
  std::thread::id cycle_owner_;                               // guarded by mu_
  std::vector<std::function<void()>> deferred_;               // guarded by mu_
  std::mt19937_64 rng_{std::random_device{}()};               // loop task only
};

}  // namespace cloud
