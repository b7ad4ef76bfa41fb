// The USB errors, with the Windows error numbers on every system.
#include "platform/usb.h"

namespace platform {

common::Error USBError(uint32_t code, std::string text) {
  return common::Error::Typed(std::move(text), USBErrorCode{code});
}

common::Error USBAborted() { return USBError(usberr::kOperationAborted, "operação cancelada"); }

std::optional<uint32_t> USBErrorNumber(const common::Error& err) {
  if (const auto* c = common::As<USBErrorCode>(err)) return c->code;
  return std::nullopt;
}

}  // namespace platform
