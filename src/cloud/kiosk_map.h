#pragma once
// The event map shown by the kiosk page, fetched from the cloud at most every few minutes.
//
// `kiosk_map` holds the `data` value of the cloud's answer exactly as received; an answer equal to
// it byte for byte changes nothing and announces nothing. The time of the last fetch lives only in
// memory, so the first pull after a start fetches the map.
//
// Owner: the manifest pull (one per synchroniser). Thread-safety: `Pull` may run on several threads
// at once (the synchroniser's cycle and the live event stream); `mu_` guards the fetch stamp only,
// never a request. Lifetime: the store and the client must outlive it.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "cloud/client.h"
#include "db/store.h"

namespace cloud {

struct KioskMapTiming {
  std::chrono::milliseconds every{300000};   // the map changes rarely; the live stream forces a fetch
  std::chrono::milliseconds timeout{60000};  // twice the request time-out (the client caps it)
};

class KioskMap {
 public:
  // `notify` announces a new map (the synchroniser's map callbacks), without locks held.
  KioskMap(db::LocalStore& store, const Client& client, std::function<void()> notify, KioskMapTiming timing = {});
  KioskMap(const KioskMap&) = delete;
  KioskMap& operator=(const KioskMap&) = delete;

  // Downloads the map when `force` is set, when it was never fetched or when `every` has passed;
  // nothing without an event id or a token. A failed request clears the stamp, so the next pull
  // tries again.
  void Pull(std::stop_token stop, std::string_view event_id, std::string_view token, bool force);

 private:
  // Stamps the fetch time when a fetch is due; false when it is not.
  bool Due(bool force);

  db::LocalStore& store_;
  const Client& client_;
  const std::function<void()> notify_;
  const KioskMapTiming timing_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> last_;  // guarded by mu_
};

}  // namespace cloud
