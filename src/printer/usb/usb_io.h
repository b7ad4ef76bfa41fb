#pragma once
// Talking to USB printers directly, below the spooler: the present devices, what each says it is
// (device id, ~HI, ~HS), its status, raw bytes to it, and a diagnostic exchange. Every device wait
// is bounded by the `Timing` values and watches the caller's stop token; only the control requests
// (device id, port status) cannot be cut short, the driver bounds them.
//
// Device failures become short Portuguese reasons (`classifyUSBError`) that the queue shows to the
// operator as not-ready conditions.
//
// Thread-safety: a `USBDevices` is immutable; any thread. Opens of one device by this process wait
// for each other (the bus's rule), so the monitor and the sender never see each other as busy.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/usb.h"
#include "printer/timing.h"
#include "printer/usb/usb_records.h"
#include "printer/usb_printer_info.h"

namespace printer {

// What an identification learnt, and why it did not succeed (no error when identified).
struct USBIdentification {
  USBPrinterInfo info;
  std::optional<common::Error> error;
  // The device gave its device id (whether or not it named a model or a maker): a failure with
  // this set is a printer that says nothing about itself, not one that could not be asked.
  bool answered = false;
};

// The answer of a raw exchange, and the error that ended it, if any.
struct RawAnswer {
  std::string data;
  std::optional<common::Error> error;
};

// The reason shown for a device failure, or nothing when the failure is not a known one.
std::optional<std::string> classifyUSBError(const common::Error& err);

// A device is a label printer worth host queries (~HI, ~HS) when it is a Zebra or announces ZPL;
// an office printer would print the query bytes.
bool SpeaksHostQueries(const USBPrinterInfo& u);

class USBDevices {
 public:
  // `bus` must outlive this object. Timing fields at zero take their defaults.
  explicit USBDevices(platform::USBBus& bus = platform::SystemUSB(), const Timing& timing = {});

  // The present devices, sorted by ID, each with its spooler port when one is bound.
  common::Result<std::vector<USBPrinterInfo>> FindUSBPrinters() const;
  // Asks the device what it is: device id, then ~HI and ~HS when it is a label printer.
  // `DisplayName` is left as it was.
  USBIdentification identifyUSBDevice(std::stop_token stop, USBPrinterInfo info) const;
  // The port status, and the ~HS status when `tryHS`. Only a failed open is an error.
  common::Result<UsbStatusReport> queryUSBStatus(std::stop_token stop, std::string_view path, bool tryHS) const;
  // Sends `cmd` and collects the answer for `total`; once bytes came, a pause of `idle` ends it.
  RawAnswer RawUSBQuery(std::stop_token stop, std::string_view path, std::string_view cmd,
                        std::chrono::milliseconds total, std::chrono::milliseconds idle) const;
  // Writes a whole print job. Not-ready errors when nothing reached the device; once some bytes
  // did, an ordinary error (the job's attempt is spent).
  common::Status WriteRawUSB(std::stop_token stop, std::string_view devicePath, std::string_view data) const;

  const Timing& timing() const { return timing_; }

 private:
  common::Result<std::unique_ptr<platform::USBDevice>> OpenRetry(std::stop_token stop, std::string_view path,
                                                                 platform::USBAccess access) const;
  RawAnswer HostQuery(std::stop_token stop, platform::USBDevice& dev, std::string_view cmd,
                      bool (*complete)(std::string_view)) const;

  platform::USBBus& bus_;
  Timing timing_;
};

// The present USB printers of this machine.
common::Result<std::vector<USBPrinterInfo>> FindUSBPrinters();

}  // namespace printer
