#pragma once
// The wizard's own USB monitor (there is no agent yet to ask), started on the first question and
// stopped when the wizard ends.
//
// Thread-safety: `Printers` and `Stop` may be called from any task; the monitor starts once.

#include <memory>
#include <mutex>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "printer/usb/usb_io.h"
#include "printer/usb/usb_monitor.h"

namespace setupui {

class WizardUSB {
 public:
  WizardUSB();
  ~WizardUSB();
  // The present printers as the page's printer entries (starts the monitor on the first call).
  nlohmann::ordered_json Printers();
  void Stop();

 private:
  std::once_flag once_;
  std::stop_source stop_;
  printer::USBDevices devices_;
  printer::SystemUSBEnumerator enum_;
  printer::SystemUSBIdentifier ident_;
  printer::USBMonitor monitor_;
};

// One printer entry of the page: {"id", "name", "model", "manufacturer", "dpi", "firmware",
// "languages" (null when none), "identified", "zebra", "serial"}.
nlohmann::ordered_json PrinterEntry(const std::string& id, const std::string& displayName, const std::string& model,
                                    const std::string& manufacturer, int dpi, const std::string& firmware,
                                    const std::vector<std::string>& languages, bool identified, bool zebra,
                                    const std::string& serial);

}  // namespace setupui
