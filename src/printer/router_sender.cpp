/*
 * Sends each check and send to the TCP, USB or spooler sender by classifying the target string. A
 * spooler send that failed before the spooler held the bytes is retried once over USB. The USB
 * list is read afresh on each routing decision, so plugging or unplugging a Zebra between calls
 * changes the route.
 */
#include "printer/router_sender.h"

#include "printer/spooler_sender.h"
#include "printer/targets.h"
#include "printer/usb/usb_io.h"

namespace printer {

// An empty lister is replaced by FindUSBPrinters, so list_usb_ is always callable.
RouterSender::RouterSender(Sender& tcp, Sender& usb, Sender& spooler, USBLister listUSB)
    : tcp_(tcp), usb_(usb), spooler_(spooler), list_usb_(listUSB ? std::move(listUSB) : USBLister(FindUSBPrinters)) {}

bool RouterSender::ZebraPresent() const {
  auto list = list_usb_();  // an error leaves whatever came back: nothing
  if (!list) return false;
  for (const auto& p : *list)
    if (p.IsZebra && p.Present) return true;
  return false;
}

RouterSender::Route RouterSender::RouteFor(std::string_view target) const {
  if (IsNetworkTarget(target)) return Route::kTCP;
  if (IsUSBTarget(target) || isUSBPortName(target)) return Route::kUSB;
  // A generic word reaches USB only when a present Zebra is listed; otherwise it falls through to
  // the spooler.
  if (isGenericZebraTarget(target) && ZebraPresent()) return Route::kUSB;
  return Route::kSpooler;
}

CheckResult RouterSender::Check(std::stop_token stop, std::string_view target) {
  switch (RouteFor(target)) {
    case Route::kTCP:
      return tcp_.Check(stop, target);
    case Route::kUSB:
      return usb_.Check(stop, target);
    case Route::kSpooler:
      break;
  }
  CheckResult r = spooler_.Check(stop, target);
  // Only a generic word gets the reworded reason, and only when the error is a not-ready one; a
  // named queue keeps the spooler's text.
  if (r.error && isGenericZebraTarget(target)) {
    if (const NotReady* nr = AsNotReady(*r.error)) {
      r.error = NotReadyError("nenhuma impressora Zebra detectada: plugue o cabo USB e ligue a impressora (" +
                              nr->reason + ")");
    }
  }
  return r;
}

common::Result<std::string> RouterSender::Send(std::stop_token stop, std::string_view target, std::string_view data) {
  switch (RouteFor(target)) {
    case Route::kTCP:
      return tcp_.Send(stop, target, data);
    case Route::kUSB:
      return usb_.Send(stop, target, data);
    case Route::kSpooler:
      break;
  }
  auto r = spooler_.Send(stop, target, data);
  // Once the spooler holds every byte it may still print them: a second copy over USB would be a
  // double badge, so only a failure before that point falls back.
  if (r || common::As<SpooledAnyway>(r.error()) != nullptr || stop.stop_requested() || !ZebraPresent()) return r;
  auto usb = usb_.Send(stop, target, data);
  // When USB fails too, the caller sees the spooler's error, not the USB one.
  if (!usb) return r;
  return "fallback automático (fila do Windows falhou): " + (usb->empty() ? std::string("entregue direto pelo USB") : *usb);
}

}  // namespace printer
