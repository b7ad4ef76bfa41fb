#include "printer/usb_sender.h"

#include <fmt/format.h>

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

USBPrinterInfo USBSender::identity(std::stop_token stop, const USBPrinterInfo& dev, bool retryFailed) {
  const auto& t = devices_.timing();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = ids_.find(dev.ID); it != ids_.end()) {
      auto age = Clock::now() - it->second.made;
      if (it->second.identified && age < t.usb_identity_ttl) return it->second.info;
      if (!it->second.identified && age < t.status_retry_after && !retryFailed) return dev;
    }
  }
  auto got = devices_.identifyUSBDevice(stop, dev);
  if (stop.stop_requested()) return dev;
  Identity id;
  id.made = Clock::now();
  id.identified = !got.error && got.info.Identified;
  if (id.identified) {
    id.info = std::move(got.info);
    id.info.DisplayName = BuildDisplayName(id.info);
  }
  std::lock_guard<std::mutex> lock(mu_);
  ids_[dev.ID] = id;
  return id.identified ? id.info : dev;
}

bool USBSender::WantsHostStatus(const USBPrinterInfo& dev) {
  std::lock_guard<std::mutex> lock(mu_);
  bool label = dev.IsZebra;
  if (auto it = ids_.find(dev.ID); it != ids_.end() && it->second.identified) label = SpeaksHostQueries(it->second.info);
  if (!label) return false;
  auto& m = hs_misses_[dev.ID];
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
      m.count = std::min(m.count + 1, 2);
      m.last = Clock::now();
    }
  }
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
  USBPrinterInfo info = identity(stop, *dev, false);
  if (!info.Identified && looksLikeZPL(data)) {
    // An EPL-only printer drops ZPL and the badge would count as printed: while the language is
    // unknown, ZPL waits, and the printer is asked again before every delivery.
    info = identity(stop, *dev, true);
    if (!info.Identified && !stop.stop_requested()) {
      return common::Fail(NotReadyError(
          "a impressora USB não informou a linguagem que entende; o crachá ZPL aguarda a identificação"));
    }
  }
  if (auto guard = languageGuard(info, data); !guard) return common::Fail(guard.error());
  auto w = devices_.WriteRawUSB(stop, info.DevicePath, data);
  if (!w && !stop.stop_requested() && common::Is(w.error(), platform::ErrUSBTimeout) && !AsNotReady(w.error())) {
    // A paused printer takes a first buffer before it blocks, so a stall is nearly always part of
    // the job: when the printer says why, the operator mends it and the badge goes again, whole.
    if (auto reason = stallReason(stop, info)) return common::Fail(NotReadyError(*reason));
  }
  if (!w) return common::Fail(w.error());
  return std::string();
}

}  // namespace printer
