#pragma once
// The sender the queue uses: picks the transport for each target, first match wins: a network
// target goes to TCP; a USB target or USB port name to USB; a generic word to USB when a Zebra is
// plugged in; anything else (and a generic word without a Zebra) to the print spooler. A spooler
// delivery that fails before the spooler took the bytes is retried on a plugged-in USB Zebra.
//
// Owner: the agent builds one over its three senders and hands it to the queue; the senders (and
// the USB lister) must outlive it. Thread-safety: stateless; any thread.

#include "printer/sender.h"
#include "printer/usb_printer_info.h"

namespace printer {

class RouterSender : public Sender {
 public:
  // An empty `listUSB` means `FindUSBPrinters`.
  RouterSender(Sender& tcp, Sender& usb, Sender& spooler, USBLister listUSB = {});

  CheckResult Check(std::stop_token stop, std::string_view target) override;
  common::Result<std::string> Send(std::stop_token stop, std::string_view target, std::string_view data) override;

 private:
  enum class Route { kTCP, kUSB, kSpooler };
  Route RouteFor(std::string_view target) const;
  bool ZebraPresent() const;

  Sender& tcp_;
  Sender& usb_;
  Sender& spooler_;
  USBLister list_usb_;
};

}  // namespace printer
