/*
 * Fetches the event's kiosk map from the cloud, throttled by an in-memory stamp, and stores and
 * announces the answer's data only when it differs from what is kept.
 */
#include "cloud/kiosk_map.h"

#include "cloud/http_transfer.h"
#include "cloud/manifest_page.h"
#include "common/log.h"

namespace cloud {

KioskMap::KioskMap(db::LocalStore& store, const Client& client, std::function<void()> notify, KioskMapTiming timing)
    : store_(store), client_(client), notify_(std::move(notify)), timing_(timing) {}

bool KioskMap::Due(bool force) {
  std::lock_guard<std::mutex> lock(mu_);
  auto now = std::chrono::steady_clock::now();
  // The stamp is set before the request, so a caller arriving during a fetch sees it as recent and
  // skips; with every at 300000 ms, a pull 200 s after the last returns here.
  if (!force && last_ && now - *last_ < timing_.every) return false;
  last_ = now;
  return true;
}

void KioskMap::Pull(std::stop_token stop, std::string_view event_id, std::string_view token, bool force) {
  if (event_id.empty() || token.empty()) return;
  if (!Due(force)) return;
  std::string path = "/api/v1/events/" + EscapePathSegment(event_id) + "/kiosk-map";
  auto body = client_.Do(std::move(stop), "GET", path, token, std::nullopt, timing_.timeout);
  if (!body) {
    std::lock_guard<std::mutex> lock(mu_);
    // Clearing the stamp makes the next pull fetch at once instead of waiting out the interval.
    last_.reset();
    return;
  }
  ManifestPageReader reader;
  auto env = reader.ReadEnvelope(*body);
  // Any map the cloud sends is kept, null too: that is how an event's map is cleared.
  if (!env || !env->success || env->data.empty()) return;
  if (auto stored = store_.GetConfig("kiosk_map"); stored && *stored == env->data) return;
  if (auto st = store_.SaveConfig("kiosk_map", env->data); !st) {
    common::Logf("[Sync] ⚠️ Não foi possível guardar o mapa do evento: {}", st.error());
    return;
  }
  common::LogLine("[Sync] ✅ Mapa do evento atualizado no totem.");
  if (notify_) notify_();
}

}  // namespace cloud
