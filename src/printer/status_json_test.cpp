/*
 * Checks the exact JSON text for a ready target, where the optional members drop out, and for a
 * not-ready target that carries a parsed hardware status.
 */
#include "printer/status_json.h"

#include <gtest/gtest.h>

#include "printer/host_status.h"

namespace printer {
namespace {

TEST(StatusJSONTest, MembersInOrderAndOptionalOnesOmitted) {
  PrinterState ready{"10.0.0.5:9100", true, "", *common::ParseTS("2024-05-01T12:34:56.120000000Z"), std::nullopt};
  // The checked_at value comes back as .12Z, so the expected text has no trailing zeros in the
  // fraction.
  EXPECT_EQ(ToJSON(ready).dump(), R"({"printer":"10.0.0.5:9100","ready":true,"checked_at":"2024-05-01T12:34:56.12Z"})");

  Status st = ParseHostStatus("030,1,0,1245,000,0,0,0,000,0,0,0\n000,0,0,0,1,2,6,0,00000007,1,000\n");
  PrinterState out{"zebra", false, Problem(st), *common::ParseTS("2024-05-01T12:34:56Z"), st};
  // The nested object has twelve members and no raw one.
  EXPECT_EQ(ToJSON(out).dump(),
            R"({"printer":"zebra","ready":false,"problem":"sem etiqueta/papel","checked_at":"2024-05-01T12:34:56Z",)"
            R"("hardware_status":{"known":true,"paper_out":true,"paused":false,"head_up":false,"ribbon_out":false,)"
            R"("over_temp":false,"under_temp":false,"buffer_full":false,"labels_remaining":7,)"
            R"("label_length_dots":1245,"thermal_transfer":true,"print_mode":2}})");
}

}  // namespace
}  // namespace printer
