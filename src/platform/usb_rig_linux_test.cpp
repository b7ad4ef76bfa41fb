// The USB contract machine on Linux: the Linux bus over a temporary driver tree, with the fake
// label printer (a pseudo-terminal as its node) when a device is asked for.

#include <optional>

#include "process.h"
#include "usb_fake_printer.h"
#include "usb_rig_test.h"

namespace platform::usbcontract {
namespace {

using namespace std::chrono_literals;

class LinuxUSBMachine final : public USBMachine {
 public:
  explicit LinuxUSBMachine(bool withDevice) {
    if (withDevice) printer_.emplace(dir_.path());
  }
  USBBus& Bus() override { return *bus_; }
  std::chrono::milliseconds OpenWait() const override { return kOpenWait; }
  std::string Device() const override { return printer_ ? printer_->DevicePath() : ""; }
  std::string LacksDevice() const override { return printer_ ? "" : "nenhuma impressora simulada"; }
  std::string LacksBare() const override { return printer_ ? "uma impressora simulada está conectada" : ""; }

 private:
  static constexpr std::chrono::milliseconds kOpenWait = 1s;
  testsupport::TempDir dir_;
  std::optional<usbtest::FakeUSBPrinter> printer_;
  std::unique_ptr<USBBus> bus_ = NewLinuxUSB(dir_.path(), USBTiming{kOpenWait});
};

}  // namespace

std::unique_ptr<USBMachine> StartUSBMachine(bool withDevice) { return std::make_unique<LinuxUSBMachine>(withDevice); }

}  // namespace platform::usbcontract
