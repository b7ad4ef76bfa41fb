/*
 * Builds the agent's USB monitor over simulated or system devices and adapts it to the API's
 * monitor interface. The enumerator and identifier are made first because the monitor is built
 * over them. Declaration order destroys the monitor before them.
 */
#include "usb_wiring.h"

#include "common/env.h"
#include "common/log.h"
#include "printer/targets.h"

namespace agent {

AgentUSB::AgentUSB(const printer::USBDevices& devices) {
  if (std::string file = common::EnvOr("QUILLORA_FAKE_USB_FILE", ""); !file.empty()) {
    common::Logf("⚠️ QUILLORA_FAKE_USB_FILE={}: detecção USB SIMULADA (somente teste de interface). Não use em produção.",
                 file);
    enum_ = std::make_unique<printer::FileUSBEnumerator>(file);
    ident_ = std::make_unique<printer::FakeUSBIdentifier>();
  } else {
    enum_ = std::make_unique<printer::SystemUSBEnumerator>(devices);
    ident_ = std::make_unique<printer::SystemUSBIdentifier>(devices);
  }
  monitor_ = std::make_unique<printer::USBMonitor>(*enum_, *ident_);
}

std::optional<api::USBPrinterView> MonitorView::ActiveFor(std::string_view target) {
  // The view copies the printer it picks, along with that printer's name and language.
  auto picked = printer::PickUSBForTarget(m_.Snapshot().Printers, target);
  if (!picked) return std::nullopt;
  return api::USBPrinterView{picked->DisplayName, picked->Language(), *picked};
}

// The event's content is ignored: any USB change wakes the default queue.
void USBEventHook(printer::Queue& queue, const printer::USBEvent&) { queue.WakeDefault(); }

}  // namespace agent
