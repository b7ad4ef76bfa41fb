// The USB contract machine on Windows: the system's devices as they are. The cases that talk to a
// printer use a Zebra device, which takes host queries without printing them; wine has no USB
// printer device, so there they skip.

#include "common/text.h"
#include "usb_rig_test.h"

namespace platform::usbcontract {
namespace {

class WindowsUSBMachine final : public USBMachine {
 public:
  WindowsUSBMachine() {
    DeviceList size = Bus().ListSize();
    DeviceList list = Bus().List(size.length);
    if (list.cr == kCRSuccess) paths_ = ListedPaths(list.buffer);
    ports_ = Bus().PortNames().size();
  }
  USBBus& Bus() override { return SystemUSB(); }
  std::chrono::milliseconds OpenWait() const override { return USBTiming{}.open_wait; }
  std::string Device() const override {
    for (const auto& p : paths_) {
      if (common::AsciiLower(p).find("vid_0a5f") != std::string::npos) return p;
    }
    return "";
  }
  std::string LacksDevice() const override {
    return Device().empty() ? "nenhuma impressora Zebra USB conectada (o wine não tem aparelhos USB)" : "";
  }
  std::string LacksBare() const override {
    if (!paths_.empty()) return "há impressoras USB conectadas";
    if (ports_ > 0) return "o spooler guarda portas USB de impressoras já conectadas";
    return "";
  }

 private:
  std::vector<std::string> paths_;
  size_t ports_ = 0;
};

}  // namespace

std::unique_ptr<USBMachine> StartUSBMachine(bool) { return std::make_unique<WindowsUSBMachine>(); }

}  // namespace platform::usbcontract
