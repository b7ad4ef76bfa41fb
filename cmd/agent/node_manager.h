#pragma once
// Moves the synchroniser to a better or a working relay node while the agent runs: on demand when
// synchronisation keeps failing (`Rediscover`, the synchroniser's hook) and by a periodic check
// (`Maintain`, a task of the agent's root context).
//
// Owner: the agent start-up, one per agent. Nothing changes when the URL was fixed by the operator
// (`forced`). Thread-safety: `Rediscover` (on the synchroniser's task) and `Maintain` may run at
// the same time; both only read the synchroniser's URL and set it through `SetCloudURL`.
// Lifetime: the store and the synchroniser outlive it; `Maintain` returns at once on a stop.

#include <stop_token>

#include "cloud/syncer.h"
#include "cloud_settings.h"
#include "db/store.h"

namespace agent {

class NodeManager {
 public:
  NodeManager(db::LocalStore& store, cloud::Syncer& syncer, bool forced, CloudSettings settings);

  // Discovery, then a move to another live node when the current one is not the first choice
  // left; true whenever discovery succeeded. False at once when forced.
  bool Rediscover(std::stop_token stop);
  // Until the stop: a check 30 s after start, then every 10 min; each moves to a clearly better
  // node (never away from a local development cloud). Returns at once when forced or when
  // discovery is off.
  void Maintain(std::stop_token stop);

 private:
  void Check(std::stop_token stop);

  db::LocalStore& store_;
  cloud::Syncer& syncer_;
  const bool forced_;
  const CloudSettings settings_;
};

}  // namespace agent
