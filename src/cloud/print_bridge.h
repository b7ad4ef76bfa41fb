#pragma once
// What the remote print puller needs of the printing side: it knows nothing about labels or
// printers and reaches them only through this interface. The local API server provides the
// implementation; the agent start-up hands it to the puller.
//
// Thread-safety: the puller calls every method from its polling task only; an implementation
// shared with other tasks guards its own state. Lifetime: must outlive the puller's tasks.

#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"

namespace cloud {

class PrintBridge {
 public:
  virtual ~PrintBridge() = default;

  // The exact text to print for one cloud order. `kind` arrives trimmed and upper-cased,
  // `payload` is the order's `zpl` as received. An error means the order cannot be printed here;
  // its text is reported to the cloud as the order's failure.
  virtual common::Result<std::string> Prepare(std::stop_token stop, std::string_view kind,
                                              std::string_view participant_id, std::string_view payload) = 0;
  // The printer target to print on (the current default printer).
  virtual std::string Printer() = 0;
  // Asks the print queue to look at that printer now; must not block.
  virtual void Wake(std::string_view printer) = 0;
};

}  // namespace cloud
