#pragma once
// The agent's USB monitor: over the machine's devices, or over the simulated-devices file named by
// QUILLORA_FAKE_USB_FILE (the monitor only: printing still goes to the real devices), with the
// API's view of it and the hook that wakes the default printer on every USB event.

#include <memory>
#include <optional>
#include <string_view>

#include "api/deps.h"
#include "printer/print_queue.h"
#include "printer/usb/usb_io.h"
#include "printer/usb/usb_monitor.h"

namespace agent {

// The monitor with the enumerator and identifier it runs over. Owned by the start-up.
class AgentUSB {
 public:
  // Logs the simulation warning when the file variable is set. `devices` must outlive this.
  explicit AgentUSB(const printer::USBDevices& devices);
  printer::USBMonitor& monitor() { return *monitor_; }

 private:
  std::unique_ptr<printer::USBEnumerator> enum_;
  std::unique_ptr<printer::USBIdentifier> ident_;
  std::unique_ptr<printer::USBMonitor> monitor_;
};

// The API's view: `ActiveFor` picks among the snapshot's printers as the USB sender would.
class MonitorView : public api::USBMonitor {
 public:
  explicit MonitorView(printer::USBMonitor& m) : m_(m) {}
  std::optional<api::USBPrinterView> ActiveFor(std::string_view target) override;
  printer::USBSnapshot Snapshot() override { return m_.Snapshot(); }
  std::pair<std::vector<printer::USBEvent>, printer::USBSnapshot> Wait(std::stop_token stop, int64_t since,
                                                                       std::chrono::milliseconds timeout) override {
    return m_.Wait(stop, since, timeout);
  }
  void Refresh() override { m_.Refresh(); }
  void OnEvent(std::function<void()> fn) override {
    m_.Subscribe([fn = std::move(fn)](const printer::USBEvent&) { fn(); });
  }

 private:
  printer::USBMonitor& m_;
};

// Runs for every USB event: wakes the default printer's worker and the queue's prober, never
// blocking the monitor and starting no thread.
void USBEventHook(printer::Queue& queue, const printer::USBEvent& e);

}  // namespace agent
