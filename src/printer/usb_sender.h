#pragma once
// The sender for USB targets: finds the device the target means among the present ones, checks
// it (port status, and ~HS for label printers), keeps ZPL away from a printer that cannot read it,
// and writes the job to it.
//
// A device's identification is reused for `usb_identity_ttl`; a failed one is not tried again
// before `status_retry_after`, so a printer that never answers does not cost every badge seconds
// of questions, except before a ZPL job: that waits (not ready) until the printer has said which
// languages it reads. A write that stalls mid-job is followed by a status question: a printer
// paused, out of paper or ribbon, or with its head open holds the job without spending an attempt. A label printer that leaves ~HS unanswered twice is checked by its port status
// alone until `status_retry_after` has passed, then asked again.
//
// Owner: the agent builds one; the bus must outlive it. Thread-safety: any thread; the maps are
// guarded by `mu_`, never held during device I/O.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/usb.h"
#include "printer/sender.h"
#include "printer/timing.h"
#include "printer/usb/usb_io.h"

namespace printer {

class USBSender : public Sender {
 public:
  explicit USBSender(platform::USBBus& bus = platform::SystemUSB(), const Timing& timing = {});

  CheckResult Check(std::stop_token stop, std::string_view target) override;
  common::Result<std::string> Send(std::stop_token stop, std::string_view target, std::string_view data) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct HostStatusMisses {
    int count = 0;
    Clock::time_point last{};
  };
  struct Identity {
    USBPrinterInfo info;
    bool identified = false;
    Clock::time_point made{};
  };

  common::Result<USBPrinterInfo> resolveDevice(std::string_view target) const;
  // The device's identification; a failed one is asked again only past `status_retry_after`,
  // or at once with `retryFailed`.
  USBPrinterInfo identity(std::stop_token stop, const USBPrinterInfo& dev, bool retryFailed);
  // Why a printer that stalled mid-job cannot print (paused, paper or ribbon out, head open), or
  // nothing when it reads ready or says nothing (the stall then spends an attempt).
  std::optional<std::string> stallReason(std::stop_token stop, const USBPrinterInfo& dev);
  bool WantsHostStatus(const USBPrinterInfo& dev);

  USBDevices devices_;
  std::mutex mu_;
  std::map<std::string, HostStatusMisses> hs_misses_;  // by device ID; guarded by mu_
  std::map<std::string, Identity> ids_;                // by device ID; guarded by mu_
};

}  // namespace printer
