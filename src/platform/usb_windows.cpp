// USB printers are not built for Windows yet: the bus lists no device, and opening one refuses.

#include "platform/facilities.h"
#include "platform/usb.h"

namespace platform {
namespace {

class RefusingBus final : public USBBus {
 public:
  DeviceList ListSize() override { return {}; }
  DeviceList List(size_t) override { return {}; }
  std::map<std::string, std::string> PortNames() override { return {}; }
  common::Result<std::unique_ptr<USBDevice>> Open(std::stop_token, std::string_view, USBAccess) override {
    return common::Fail(Unavailable(Facility::kUSB));
  }
};

}  // namespace

USBBus& SystemUSB() {
  static RefusingBus* bus = new RefusingBus();
  return *bus;
}

}  // namespace platform
