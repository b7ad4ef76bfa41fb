#include "updater/guard_watch.h"

#include "updater/version_order.h"

namespace updater {

GuardWatch::GuardWatch(std::string version, int previousPid, TimePoint swapped, GuardTiming t)
    : version_(std::move(version)), previousPid_(previousPid), swapped_(swapped), t_(t) {}

GuardVerdict GuardWatch::See(const GuardLook& look) {
  if (!look.previousCopy || look.serviceGone) return GuardVerdict::kLeave;
  // The same comparison as the download's check: "v1.4.46" announced is the "1.4.46" answered,
  // by the service's own process.
  const bool ours = look.servicePid > 0 && look.healthListener == look.servicePid;
  if (ours && look.healthVersion && !look.healthVersion->empty() && SameVersion(*look.healthVersion, version_)) {
    return GuardVerdict::kAccept;
  }
  // The second rename never came: the previous program goes back at once. The swap gets one poll:
  // its second rename follows the first at once.
  if (look.programMissing && missingBefore_) return GuardVerdict::kRollBack;
  missingBefore_ = look.programMissing;

  // Another process as the service is the new program, even while the previous one still ends.
  if (!started_ && look.servicePid > 0 && look.servicePid != previousPid_) started_ = look.at;
  // Only a start of the new program ends for a held port (the previous one was serving on it).
  if (look.endedPortTaken) started_ = look.at;
  if (!previousEnded_ && (started_ || !look.previousAlive)) previousEnded_ = look.at;

  TimePoint deadline = started_ ? *started_ + t_.window : previousEnded_ ? *previousEnded_ + t_.firstStart : swapped_ + t_.handover;
  if (look.at >= deadline) return GuardVerdict::kRollBack;

  // A short-lived start between two looks is easily missed, so the second failure is read from
  // time: still (or again) ended with an error after the recovery's first restart was due.
  if (started_ && look.endedWithError) {
    if (!firstFailure_) firstFailure_ = look.at;
    else if (look.at - *firstFailure_ >= t_.secondFailure) return GuardVerdict::kRollBack;
  }
  return GuardVerdict::kWatch;
}

}  // namespace updater
