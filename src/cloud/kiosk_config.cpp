/*
 * Stores cloud kiosk configurations with their pictures embedded: the manifest path skips a source
 * already applied and records it only when every picture was embedded, while the live path always
 * stores, clears the source and announces.
 */
#include "cloud/kiosk_config.h"

#include <mutex>

#include "common/log.h"

namespace cloud {

void ApplyKioskConfig(std::stop_token stop, db::LocalStore& store, std::string_view raw, std::string_view base_url,
                      const KioskConfigNotify& notify, const PictureLimits& limits) {
  if (raw.empty() || raw == "null") return;
  // Checked before any download, so a configuration already applied completely costs no picture
  // request.
  if (auto src = store.GetConfig("kiosk_config_src"); src && *src == raw) return;
  EmbeddedConfig embedded = InlineKioskImagesFull(std::move(stop), raw, base_url, limits);
  // Saved and announced under the one lock, so the last document saved is the last announced.
  std::lock_guard<std::mutex> lock(store.KioskConfigMutex());
  auto current = store.GetConfig("kiosk_config");
  if (!current || *current != embedded.text) {
    // On a failed save the source is not recorded either, so the next manifest tries again.
    if (auto st = store.SaveConfig("kiosk_config", embedded.text); !st) {
      common::Logf("[Sync] ⚠️ Não foi possível guardar a configuração do totem: {}", st.error());
      return;
    }
    if (notify) notify(embedded.text);
  }
  // An incomplete embedding leaves the old source in place, so the same text is embedded again
  // next time.
  if (embedded.complete) store.SetConfig("kiosk_config_src", raw);
}

std::string ApplyLiveKioskConfig(std::stop_token stop, db::LocalStore& store, std::string_view raw,
                                 std::string_view base_url, const KioskConfigNotify& notify,
                                 const PictureLimits& limits) {
  std::string text = InlineKioskImages(std::move(stop), raw, base_url, limits);
  std::lock_guard<std::mutex> lock(store.KioskConfigMutex());
  store.SetConfig("kiosk_config", text);
  store.SetConfig("kiosk_config_src", "");
  if (notify) notify(text);
  return text;
}

}  // namespace cloud
