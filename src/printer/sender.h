#pragma once
// The one door to a printer: every transport (raw TCP, USB, print spooler, the router that picks
// one) implements `Sender`, and the print queue only ever talks to a `Sender`.
//
// Thread-safety: implementations are shared by the queue's workers, its probes and the local API,
// so every method may be called from any thread at the same time. Serialising the work done to one
// printer is the queue's job, not the sender's.
// Cancellation: both methods watch `stop` and give up promptly (well under a second) once it is
// requested; a cancelled call returns an error (often `ErrCanceled`).

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "printer/status.h"

namespace printer {

// A call that ended because its stop token was requested.
inline const common::Error ErrCanceled{"operação cancelada"};

// What one readiness check found.
//
// `error` is empty when the printer can take a job now, a not-ready error (`AsNotReady`) when it
// cannot (unreachable, paper out, head open, paused, queue missing or in error), and any other
// error when the check itself went wrong (the queue then delivers anyway). `status` is the hardware
// status whenever the transport read one, also next to a not-ready error (paper out is both), so
// the printer report can show what the printer said; otherwise it is zero (`known` false).
struct CheckResult {
  Status status;
  std::optional<common::Error> error;

  bool Ready() const { return !error.has_value(); }
};

class Sender {
 public:
  virtual ~Sender() = default;

  // Is the printer named by `target` ready to take a job now?
  virtual CheckResult Check(std::stop_token stop, std::string_view target) = 0;

  // Delivers `data` unchanged. Success means the printer (or the spooler that delivers for it)
  // has taken the job, never only that the bytes left: a success is what the kiosk, the job list
  // and the cloud report as printed. The value is a warning (usually empty): the job was taken but
  // something deserves the operator's attention. A not-ready error means the printer has not
  // taken it and the job may be held without spending an attempt; any other error spends one.
  virtual common::Result<std::string> Send(std::stop_token stop, std::string_view target, std::string_view data) = 0;
};

}  // namespace printer
