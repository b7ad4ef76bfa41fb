#pragma once
// What the agent does with every kiosk configuration the synchroniser delivers: the kiosk's kind
// and name, the panel's print settings, and a roll calibration when those changed once the local
// API server exists.
//
// The synchroniser may call the hook from its loop, its live stream or a request task, before the
// server is built and while it is being taken down; the server is reached only through the slot
// below, published once it exists and emptied before it is destroyed.
//
// Owner: the start-up. Thread-safety: every method may be called from any thread.

#include <functional>
#include <mutex>
#include <string_view>

#include "api/server.h"
#include "db/store.h"
#include "totem_kind.h"

namespace agent {

class KioskConfigHook {
 public:
  // `onKindChange` hears of a changed kiosk kind (the start-up adjusts the autostart with it).
  using KindChange = std::function<void(const TotemKindChange&)>;
  explicit KioskConfigHook(db::LocalStore& store, KindChange onKindChange = {})
      : store_(store), onKindChange_(std::move(onKindChange)) {}

  void operator()(std::string_view kioskConfigJSON);
  // The server the hook calibrates through; nullptr empties the slot (waiting for a hook that is
  // using the server to finish with it).
  void Publish(api::Server* server);

 private:
  db::LocalStore& store_;
  KindChange onKindChange_;
  std::mutex mu_;
  api::Server* server_ = nullptr;  // guarded by mu_
};

}  // namespace agent
