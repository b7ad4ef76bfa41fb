/*
 * Normalizes a timing: a copy of the timing is made and each of its fields that is zero or
 * negative is replaced by the value a default-built `Timing` holds. The list covers every field of
 * the struct, so a new field needs a line here as well.
 */
#include "printer/timing.h"

namespace printer {

namespace {
// `T{}` is 0 for `int` and a zero length for durations, so one template covers both:
// `write_timeout` at 0 ms or -5 ms becomes 8000 ms, while 400 ms is kept.
template <class T>
void Default(T& v, const T& d) {
  if (v <= T{}) v = d;
}
}  // namespace

Timing Timing::Normalized() const {
  // The defaults come from the member initializers alone, so they are written in one place.
  const Timing d;
  Timing t = *this;
  Default(t.max_attempts, d.max_attempts);
  Default(t.not_ready_poll, d.not_ready_poll);
  Default(t.backoff_base, d.backoff_base);
  Default(t.backoff_max, d.backoff_max);
  Default(t.idle_poll, d.idle_poll);
  Default(t.probe_every, d.probe_every);
  Default(t.dispatch_every, d.dispatch_every);
  Default(t.store_pause, d.store_pause);
  Default(t.due_slack, d.due_slack);
  Default(t.lanes, d.lanes);
  Default(t.dial_timeout, d.dial_timeout);
  Default(t.write_timeout, d.write_timeout);
  Default(t.status_timeout, d.status_timeout);
  Default(t.dial_retry_pause, d.dial_retry_pause);
  Default(t.status_retry_after, d.status_retry_after);
  Default(t.status_reuse, d.status_reuse);
  Default(t.io_slice, d.io_slice);
  Default(t.usb_open_tries, d.usb_open_tries);
  Default(t.usb_open_pause, d.usb_open_pause);
  Default(t.usb_device_id_timeout, d.usb_device_id_timeout);
  Default(t.usb_port_status_timeout, d.usb_port_status_timeout);
  Default(t.usb_host_query_timeout, d.usb_host_query_timeout);
  Default(t.usb_read_pause, d.usb_read_pause);
  Default(t.usb_write_timeout, d.usb_write_timeout);
  Default(t.usb_raw_write_timeout, d.usb_raw_write_timeout);
  Default(t.usb_identity_ttl, d.usb_identity_ttl);
  Default(t.usb_zpl_hold_tries, d.usb_zpl_hold_tries);
  Default(t.usb_zpl_hold, d.usb_zpl_hold);
  Default(t.spool_watch, d.spool_watch);
  Default(t.spool_watch_every, d.spool_watch_every);
  return t;
}

}  // namespace printer
