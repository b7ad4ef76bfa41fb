#pragma once
// Storing the kiosk configuration that the cloud sends, with its pictures embedded.
//
// `kiosk_config` holds the configuration as the kiosk uses it (pictures as data URLs);
// `kiosk_config_src` the cloud's text exactly as received, written only once every picture was
// embedded, so an unchanged configuration costs nothing and an incomplete one is retried. Every
// write of either key is made under the store's `KioskConfigMutex()` (shared with the totem-mode
// change of the local API), held for the read-compare-write and the announcement, never during a
// download. Callbacks run on the calling thread with the lock held, so the last document saved is
// the last announced; they must not take that lock.
//
// Thread-safety: may run on any thread; concurrent callers are serialised by the shared lock and
// the later write wins.

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cloud/kiosk_pictures.h"
#include "db/store.h"

namespace cloud {

using KioskConfigNotify = std::function<void(const std::string& config)>;

// A configuration from the manifest: nothing for empty or null text or for text equal, byte for
// byte, to the stored source; otherwise its pictures are embedded, the result stored (and
// announced) when it differs from `kiosk_config`, and the source recorded when complete.
void ApplyKioskConfig(std::stop_token stop, db::LocalStore& store, std::string_view raw, std::string_view base_url,
                      const KioskConfigNotify& notify, const PictureLimits& limits = {});

// A configuration that arrived on the live event stream: its pictures embedded, it is stored
// under `kiosk_config`, `kiosk_config_src` is emptied (so the next manifest's configuration is
// applied again) and it is announced. Store failures are ignored. Returns the stored text.
std::string ApplyLiveKioskConfig(std::stop_token stop, db::LocalStore& store, std::string_view raw,
                                 std::string_view base_url, const KioskConfigNotify& notify,
                                 const PictureLimits& limits = {});

}  // namespace cloud
