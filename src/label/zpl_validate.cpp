/*
 * Checks a rendered payload in a fixed order: empty, size, ^XA, a final ^XZ, then leftover "{{".
 * The first failure is returned.
 */
#include "label/zpl_validate.h"

#include "common/text.h"

namespace label {

common::Status structural(std::string_view z) {
  std::string_view t = common::TrimSpace(z);
  if (t.empty()) return common::Fail(ErrEmpty);
  // The size counts the untrimmed payload; the other checks look at the trimmed one.
  if (z.size() > kMaxPayloadBytes) return common::Fail(ErrTooLarge);
  if (t.find("^XA") == std::string_view::npos) return common::Fail(ErrNoStart);
  if (!common::EndsWith(t, "^XZ")) return common::Fail(ErrNoEnd);
  return {};
}

common::Status Validate(std::string_view z) {
  if (auto st = structural(z); !st) return st;
  if (z.find("{{") != std::string_view::npos) return common::Fail(ErrUnresolved);
  return {};
}

}  // namespace label
