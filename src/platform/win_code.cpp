/*
 * Puts a Windows code into an error as a WinCode payload and reads it back.
 */
#include "platform/win_code.h"

namespace platform {

common::Error CodeError(int code, std::string text) { return common::Error::Typed(std::move(text), WinCode{code}); }

int CodeOf(const common::Error& err) {
  const WinCode* c = common::As<WinCode>(err);
  return c == nullptr ? 0 : c->code;
}

}  // namespace platform
