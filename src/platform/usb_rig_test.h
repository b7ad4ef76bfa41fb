#pragma once
// The machine the USB contract table runs on: on Linux the Linux bus over a private driver tree,
// with a simulated label printer plugged in when asked; on Windows the system's own devices, as
// they are (wine has none).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb.h"

namespace platform::usbcontract {

class USBMachine {
 public:
  virtual ~USBMachine() = default;
  virtual USBBus& Bus() = 0;
  // How long the bus's opens wait for this process's other use of a device.
  virtual std::chrono::milliseconds OpenWait() const = 0;
  // The device path of a present label printer that answers host queries, or "".
  virtual std::string Device() const = 0;
  // Why the cases that talk to a printer cannot run here, or "" when they can.
  virtual std::string LacksDevice() const = 0;
  // Why the cases of a machine without USB printers cannot run here, or "" when they can.
  virtual std::string LacksBare() const = 0;
};

// `withDevice`: a label printer is plugged in where the machine can simulate one.
std::unique_ptr<USBMachine> StartUSBMachine(bool withDevice);

// The paths of a device list's buffer.
std::vector<std::string> ListedPaths(const std::string& buffer);

}  // namespace platform::usbcontract
