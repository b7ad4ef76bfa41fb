#include "kiosk_config_hook.h"

#include "api/panel_print.h"
#include "totem_kind.h"

namespace agent {

void KioskConfigHook::operator()(std::string_view kioskConfigJSON) {
  TotemKindChange change;
  if (ApplyTotemKind(store_, kioskConfigJSON, &change) && onKindChange_) onKindChange_(change);
  if (!api::ApplyPanelPrint(store_, kioskConfigJSON)) return;
  // Before the server exists the start-up calibrates once it does.
  std::lock_guard<std::mutex> lock(mu_);
  if (server_ != nullptr) (void)server_->CalibrateIfRollChanged();  // returns at once
}

void KioskConfigHook::Publish(api::Server* server) {
  std::lock_guard<std::mutex> lock(mu_);
  server_ = server;
}

}  // namespace agent
