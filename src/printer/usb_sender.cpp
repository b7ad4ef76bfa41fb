/*
 * Sends jobs to USB printers and reports their readiness, keeping per device ID the last
 * identification and the ~HS misses under mu_, which is released around every device question.
 * Send resolves the target, gets the identity (asked again while a ZPL job is held), holds or
 * defaults ZPL for an unidentified device, runs the language guard and writes, turning a timed-out
 * write the printer can explain into not ready. Check asks ~HS only when WantsHostStatus allows
 * and counts the misses from the answer.
 */
#include "printer/usb_sender.h"

#include <fmt/format.h>

#include "common/log.h"
#include "printer/host_status.h"
#include "printer/language_guard.h"
#include "printer/targets.h"

namespace printer {

USBSender::USBSender(platform::USBBus& bus, const Timing& timing) : devices_(bus, timing) {}

common::Result<USBPrinterInfo> USBSender::resolveDevice(std::string_view target) const {
  auto list = devices_.FindUSBPrinters();
  if (!list) return common::Fail(NotReadyError(fmt::format("não foi possível consultar as impressoras USB: {}", list.error())));
  return pickUSBPrinter(*list, target);
}

// Each identification is answered from the cache or asked anew; the answer is stored for the
// checks of HoldsZPL and NoteZPLDefault.
USBPrinterInfo USBSender::identity(std::stop_token stop, const USBPrinterInfo& dev, bool retryFailed) {
  const auto& t = devices_.timing();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = ids_.find(dev.ID); it != ids_.end()) {
      auto age = Clock::now() - it->second.made;
      // An identified entry older than the ttl falls through and is asked again.
      if (it->second.identified && age < t.usb_identity_ttl) return it->second.info;
      if (!it->second.identified && age < t.status_retry_after && !retryFailed) return dev;
    }
  }
  auto got = devices_.identifyUSBDevice(stop, dev);
  // A question cut short by stop records nothing, so it counts neither as an answer nor as a
  // failure.
  if (stop.stop_requested()) return dev;
  std::lock_guard<std::mutex> lock(mu_);
  Identity& id = ids_[dev.ID];
  id.made = Clock::now();
  id.identified = !got.error && got.info.Identified;
  id.answered = !id.identified && got.answered;
  // Cleared first so a failed identification never keeps an older identified record.
  id.info = {};
  if (id.identified || id.answered) {
    id.failures = 0;
  } else if (id.failures++ == 0) {
    id.failing_since = id.made;
  }
  if (!id.identified) return dev;
  id.info = std::move(got.info);
  id.info.DisplayName = BuildDisplayName(id.info);
  return id.info;
}

bool USBSender::HoldsZPL(const std::string& id, Clock::time_point now) {
  const auto& t = devices_.timing();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = ids_.find(id);
  if (it == ids_.end()) return true;  // not asked yet (or the question was cut short)
  const Identity& i = it->second;
  if (i.identified || i.answered) return false;
  // Held while either bound is unmet: with 3 tries and 300 ms, three failures in 100 ms still hold
  // until 300 ms have passed.
  return i.failures < t.usb_zpl_hold_tries || now - i.failing_since < t.usb_zpl_hold;
}

void USBSender::NoteZPLDefault(const USBPrinterInfo& dev) {
  bool answered = false;
  int failures = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // insert gives false for a device already noted, so the line is logged once; logging happens
    // outside the lock.
    if (!zpl_default_noted_.insert(dev.ID).second) return;
    if (auto it = ids_.find(dev.ID); it != ids_.end()) {
      answered = it->second.answered;
      failures = it->second.failures;
    }
  }
  if (answered) {
    common::Logf("[USB] {}: a impressora não informou o modelo nem a linguagem; os crachás ZPL seguem para ela (ZPL é o padrão).",
                 dev.DisplayName);
  } else {
    common::Logf("[USB] {}: a identificação falhou {} vezes; os crachás ZPL seguem para ela (ZPL é o padrão).",
                 dev.DisplayName, failures);
  }
}

bool USBSender::WantsHostStatus(const USBPrinterInfo& dev) {
  std::lock_guard<std::mutex> lock(mu_);
  bool label = dev.IsZebra;
  // An identified device is judged by its identification; otherwise by its Zebra VID.
  if (auto it = ids_.find(dev.ID); it != ids_.end() && it->second.identified) label = SpeaksHostQueries(it->second.info);
  if (!label) return false;
  auto& m = hs_misses_[dev.ID];
  // Asked while under two misses in a row, or once status_retry_after has passed since the last
  // miss.
  return m.count < 2 || Clock::now() - m.last >= devices_.timing().status_retry_after;
}

CheckResult USBSender::Check(std::stop_token stop, std::string_view target) {
  auto dev = resolveDevice(target);
  if (!dev) return {Status{}, dev.error()};
  const bool tryHS = WantsHostStatus(*dev);
  auto rep = devices_.queryUSBStatus(stop, dev->DevicePath, tryHS);
  if (!rep) {
    if (auto reason = classifyUSBError(rep.error())) return {Status{}, NotReadyError(*reason)};
    return {Status{}, common::Error::WithCause(fmt::format("não foi possível consultar a impressora USB: {}", rep.error()), rep.error())};
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto& m = hs_misses_[dev->ID];
    if (rep->Hardware.known) {
      m.count = 0;
    } else if (tryHS) {
      // The count stops at 2, and only a question actually asked counts as a miss.
      m.count = std::min(m.count + 1, 2);
      m.last = Clock::now();
    }
  }
  // A ~HS answer outranks the port status byte.
  if (rep->Hardware.known) {
    if (auto p = Problem(rep->Hardware); !p.empty()) return {rep->Hardware, NotReadyError(p)};
    return {rep->Hardware, std::nullopt};
  }
  if (rep->LPT) {
    if (auto p = rep->LPT->Problem(); !p.empty()) return {Status{}, NotReadyError(p)};
  }
  return {Status{}, std::nullopt};
}

std::optional<std::string> USBSender::stallReason(std::stop_token stop, const USBPrinterInfo& dev) {
  auto rep = devices_.queryUSBStatus(stop, dev.DevicePath, SpeaksHostQueries(dev));
  if (!rep) return std::nullopt;
  if (rep->Hardware.known) {
    const Status& h = rep->Hardware;
    // Only these four conditions hold the job; any other problem returns nothing, so the stall
    // spends an attempt.
    if (h.paused || h.paper_out || h.ribbon_out || h.head_up) return Problem(h);
    return std::nullopt;
  }
  if (rep->LPT) {
    if (auto p = rep->LPT->Problem(); !p.empty()) return p;
  }
  return std::nullopt;
}

common::Result<std::string> USBSender::Send(std::stop_token stop, std::string_view target, std::string_view data) {
  auto dev = resolveDevice(target);
  if (!dev) return common::Fail(dev.error());
  const bool zpl = looksLikeZPL(data);
  // While a ZPL job is held the printer is asked again at every delivery.
  USBPrinterInfo info = identity(stop, *dev, zpl && HoldsZPL(dev->ID, Clock::now()));
  if (zpl && !info.Identified) {
    // HoldsZPL is asked again because identity just updated the failure count; a stopped delivery
    // also holds rather than defaulting to ZPL.
    if (stop.stop_requested() || HoldsZPL(dev->ID, Clock::now())) {
      return common::Fail(NotReadyError(
          "a impressora USB não informou a linguagem que entende; o crachá ZPL aguarda a identificação"));
    }
    NoteZPLDefault(*dev);
  }
  if (auto guard = languageGuard(info, data); !guard) return common::Fail(guard.error());
  auto w = devices_.WriteRawUSB(stop, info.DevicePath, data);
  // Only a timeout that is not already not-ready and not caused by stop gets a status question.
  if (!w && !stop.stop_requested() && common::Is(w.error(), platform::ErrUSBTimeout) && !AsNotReady(w.error())) {
    // A paused printer takes a first buffer before it blocks, so a stall is nearly always part of
    // the job: when the printer says why, the operator mends it and the badge goes again, whole.
    if (auto reason = stallReason(stop, info)) return common::Fail(NotReadyError(*reason));
  }
  if (!w) return common::Fail(w.error());
  // Success carries an empty text.
  return std::string();
}

}  // namespace printer
