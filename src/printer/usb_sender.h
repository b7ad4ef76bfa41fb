#pragma once
// The sender for USB targets: finds the device the target means among the present ones, checks
// it (port status, and ~HS for label printers), keeps ZPL away from a printer that cannot read it,
// and writes the job to it.
//
// A device's identification is reused for `usb_identity_ttl`; a failed one is not tried again
// before `status_retry_after`, so a printer that never answers does not cost every badge seconds
// of questions. A ZPL job for a printer whose identification fails with an error (it could not be
// opened or asked, it did not answer in time) waits, not ready, and the printer is asked again
// before each delivery: it may be an EPL-only printer, which would drop the badge while it counts
// as printed. The wait is bounded (`usb_zpl_hold_tries` failures and `usb_zpl_hold` since the
// first); after it, and at once for a printer that answered without naming its model or maker,
// ZPL goes (the language of an unidentified printer), logged once per device. A printer
// identified as EPL-only never gets ZPL (the language guard). A write that stalls mid-job is
// followed by a status question: a printer paused, out of paper or ribbon, or with its head open
// holds the job without spending an attempt. A label printer that leaves ~HS unanswered twice is
// checked by its port status alone until `status_retry_after` has passed, then asked again.
//
// Owner: the agent builds one; the bus must outlive it. Thread-safety: any thread; the maps are
// guarded by `mu_`, never held during device I/O.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
  // Delivered once the device took the last byte: a USB printer accepts data only into its own
  // buffer, so a completed write is a job the printer has (nothing sits between, as a TCP stack
  // does for a network printer).
  common::Result<std::string> Send(std::stop_token stop, std::string_view target, std::string_view data) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct HostStatusMisses {
    int count = 0;
    Clock::time_point last{};
  };
  struct Identity {
    USBPrinterInfo info;   // kept only when identified
    bool identified = false;
    bool answered = false;  // not identified, but it gave its device id
    int failures = 0;       // identifications in a row that failed with an error
    Clock::time_point failing_since{};  // when the first of those failures was made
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
  // For a ZPL job to a device that is not identified: true while it is held, that is, while its
  // identification fails with an error and the bound has not passed.
  bool HoldsZPL(const std::string& id, Clock::time_point now);
  // Logs, once per device, that ZPL goes to a printer that did not say what it reads.
  void NoteZPLDefault(const USBPrinterInfo& dev);

  USBDevices devices_;
  std::mutex mu_;
  std::map<std::string, HostStatusMisses> hs_misses_;  // by device ID; guarded by mu_
  std::map<std::string, Identity> ids_;                // by device ID; guarded by mu_
  std::set<std::string> zpl_default_noted_;            // by device ID; guarded by mu_
};

}  // namespace printer
