#pragma once
// The manifest pull: the cloud's participant list of the current event, page by page, into the
// local store, with the badge templates, the event's name and place, the kiosk configuration and
// the event map that come with it.
//
// A pull is full when there is no usable stored cursor (or when asked): it collects the id of every
// participant received and, once the last page arrived, removes the event's participants that
// the cloud no longer lists (the store keeps those with uploads waiting). Otherwise it is
// incremental from the stored cursors and applies the cloud's deletions. Each cursor is taken
// from the later of itself and the cloud's clock at the last successful pull (its first page's
// `server_time`, stored as received), so an event that stopped changing is not served again, and
// moved back as far as the pull's reach (`PullReach`): minutes for the first pull of a run and now
// and then, seconds for a recheck, nothing in between. A pull nudged during a rush thus brings the
// new changes and not every change of the last minutes, while late commits at the cloud are still
// read again; a row that comes again unchanged costs no write and announces nothing. Cursors are
// stored only at the end of a successful pull, so a failed pull repeats work and never skips it
// (and a failed wide pull or recheck is still due at the next pull). A full pull that stops before its last page removes nothing; once it had
// pages (a later page failed, the connection dropped, the page limit was reached with more to
// come) it fails with "manifesto incompleto: <cause>". A page that says more pages follow but gives no
// cursor is an invalid answer: the pull fails (removing nothing) and the next cycle asks again.
// Rows the database refuses are logged and do not fail the pull.
//
// While a page is written, the next one is fetched and decoded on a helper thread that `Pull`
// joins before it returns (and stops at once when the pull fails or its token is stopped).
//
// Owner: the synchroniser, which runs `Pull` under its cycle lock. Thread-safety: `Pull` must not
// run twice at once; `Map()` may be used from other threads (the live event stream). Lifetime: the
// store and the client must outlive it. Callbacks run on the pulling thread without locks of this
// object held.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "cloud/client.h"
#include "cloud/kiosk_config.h"
#include "cloud/kiosk_map.h"
#include "cloud/kiosk_pictures.h"
#include "cloud/manifest_page.h"
#include "cloud/pull_reach.h"
#include "cloud/syncer.h"
#include "db/store.h"

namespace cloud {

struct ManifestOptions {
  int page_size = 2000;                           // participants per page: one store transaction each
  ReachTiming reach;                              // how far behind the cursors each pull reads again
  std::function<std::chrono::steady_clock::time_point()> clock;  // for the reach; empty: the steady clock
  std::chrono::milliseconds page_timeout{60000};  // twice the request time-out (the client caps it)
  int max_pages = 1000;                           // bounds one pull against a cloud that never ends
  PictureLimits pictures;                         // kiosk-configuration picture downloads
  KioskMapTiming map;                             // event-map fetches
};

// What the pull announces (the synchroniser's callback lists); each may be empty.
struct ManifestHooks {
  KioskConfigNotify kiosk_config;      // a new kiosk configuration was stored
  std::function<void()> map;           // a new event map was stored
  std::function<void()> participants;  // participants were written or removed
};

class ManifestPull {
 public:
  ManifestPull(db::LocalStore& store, const Client& client, ManifestOptions options, ManifestHooks hooks);
  ManifestPull(const ManifestPull&) = delete;
  ManifestPull& operator=(const ManifestPull&) = delete;

  // One pull for the event and token of the current credentials; the number of participants
  // written plus removed. Without an event id: 0 and nothing else. `full` forces a full pull.
  common::Result<int64_t> Pull(std::stop_token stop, bool full, std::string_view event_id, std::string_view token);

  // The stored cursor `key` ready for the query of a pull of `reach`, or "".
  std::string SavedCursor(std::string_view key, Reach reach);

  KioskMap& Map() { return map_; }

 private:
  struct Run;
  common::Result<int64_t> PullOnce(std::stop_token stop, bool full, std::string_view event_id, std::string_view token);
  common::Status PullPages(std::stop_token stop, Run& run);
  common::Result<ManifestPage> FetchPage(std::stop_token stop, const Run& run, ManifestPageReader& reader,
                                         const std::string& query);
  // The first page's templates, event data, kiosk configuration, map and deletions.
  common::Status ApplyFirstPage(std::stop_token stop, Run& run, const ManifestPage& page);
  // The page's participants in one store transaction.
  common::Status WritePage(Run& run, ManifestPage& page);

  db::LocalStore& store_;
  const Client& client_;
  const ManifestOptions options_;
  const ManifestHooks hooks_;
  KioskMap map_;
  // A page that announced more pages without a cursor was logged; cleared by a successful pull,
  // so a cloud that keeps answering so is logged once, not at every cycle.
  std::atomic<bool> contradiction_logged_{false};
  PullReach reach_;  // used by `Pull` only
};

// The pull's options from the synchroniser's (page size and every time limit).
ManifestOptions ManifestOptionsFor(const Options& options);

// Makes the pull of `syncer` (its store, client and options; announcing through its callback
// lists) and installs it as the synchroniser's pull step. The step shares ownership of the pull,
// so the returned pointer (for the live event stream's map fetches) may be dropped.
std::shared_ptr<ManifestPull> InstallManifestPull(Syncer& syncer);

}  // namespace cloud
