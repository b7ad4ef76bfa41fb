#pragma once
// What a printer says about itself, and the one error that holds a job without spending an attempt.

#include <string>

#include "common/error.h"

namespace printer {

// Hardware status parsed from the printer's host status answer; zero (`known` false) when the
// transport could not read one.
struct Status {
  bool known = false;  // the answer was complete and parsed
  bool paper_out = false;
  bool paused = false;
  bool head_up = false;
  bool ribbon_out = false;
  bool over_temp = false;
  bool under_temp = false;
  bool buffer_full = false;
  int labels_remaining = 0;
  int label_length_dots = 0;
  bool thermal_transfer = false;  // ribbon mode; false for direct thermal
  int print_mode = 0;
  std::string raw;  // the raw answer (never serialised)
};

// The payload of a not-ready error: the printer cannot take a job now (unreachable, paper out,
// queue missing, USB device absent or busy, wrong printer language). The job is held and retried
// later without counting an attempt. Its error text is the reason exactly.
struct NotReady {
  std::string reason;
  // The job's bytes went out but the printer was not seen taking them (it stopped reading): the
  // job goes again before any other job of that printer.
  bool untaken = false;
};

inline common::Error NotReadyError(std::string reason) {
  std::string text = reason;
  return common::Error::Typed(std::move(text), NotReady{std::move(reason)});
}

// A delivery the printer was not seen taking (see `NotReady::untaken`).
inline common::Error UntakenError(std::string reason) {
  std::string text = reason;
  return common::Error::Typed(std::move(text), NotReady{std::move(reason), true});
}

// The not-ready payload anywhere along the error's chain, or nullptr.
inline const NotReady* AsNotReady(const common::Error& err) { return common::As<NotReady>(err); }

}  // namespace printer
