// The registry is not built for Windows yet: every call refuses.

#include "platform/facilities.h"
#include "platform/registry.h"

namespace platform {
namespace {

common::Status Refused() { return common::Fail(Unavailable(Facility::kRegistry)); }

}  // namespace

common::Status RegCreateKey(Hive, std::string_view) { return Refused(); }
common::Status RegSetString(Hive, std::string_view, std::string_view, std::string_view) { return Refused(); }
common::Status RegSetNumber(Hive, std::string_view, std::string_view, uint32_t) { return Refused(); }
common::Result<RegValue> RegGetValue(Hive, std::string_view, std::string_view) {
  return common::Fail(Unavailable(Facility::kRegistry));
}
common::Status RegDeleteValue(Hive, std::string_view, std::string_view) { return Refused(); }
common::Status RegDeleteTree(Hive, std::string_view) { return Refused(); }
common::Result<std::vector<std::string>> RegSubKeys(Hive, std::string_view) {
  return common::Fail(Unavailable(Facility::kRegistry));
}

}  // namespace platform
