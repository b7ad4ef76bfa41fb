#pragma once
// Every pause, time-out and limit of printing, with the values the agent runs with. Tests build a
// copy with shorter times instead of sleeping. A field left at zero (or below) takes its default
// where the value is used (`Normalized`).

#include <chrono>

namespace printer {

struct Timing {
  using ms = std::chrono::milliseconds;

  // ---- print queue ----
  // Failed deliveries after which a job is marked failed.
  int max_attempts = 8;
  // Pause after a not-ready answer, and how long a job released for not-ready waits.
  ms not_ready_poll{3000};
  // Delay after the first failed delivery; doubles per failure up to `backoff_max`.
  ms backoff_base{1000};
  // Largest delay between deliveries (so 1, 2, 4, 8, 15, 15, 15 s with the defaults).
  ms backoff_max{15000};
  // Longest sleep of an idle worker before it looks at the store again (a wake-up cuts it short).
  ms idle_poll{1000};
  // Pace of the readiness probe of the default printer, so its state stays fresh for the kiosk.
  ms probe_every{10000};
  // Pace of the dispatcher that wakes the workers of every target with queued jobs.
  ms dispatch_every{2000};
  // Pause after a failed store call in a worker, so a broken database is not hammered.
  ms store_pause{2000};
  // Added to a due time so the target is looked at just after its job is due, not just before.
  ms due_slack{5};
  // Threads that deliver, shared by every target (one job per target at a time). The first one
  // serves only the default printer, so jobs sent to other names never hold the kiosk's badges back.
  int lanes = 4;

  // ---- raw TCP ----
  // Time allowed for one connection attempt; a printer that is off answers nothing.
  ms dial_timeout{3000};
  // Time allowed for the printer to take the whole job and be seen taking it (its answer to the
  // status query after the job, or its close); past it the job waits as not ready.
  ms write_timeout{8000};
  // Time allowed for the printer's host status answer.
  ms status_timeout{1500};
  // Pause after a failed connection attempt (three attempts per delivery).
  ms dial_retry_pause{250};
  // An address that stopped answering the status query is asked again after this long, so two slow
  // answers do not turn off paper-out detection for the rest of the process's life.
  ms status_retry_after{300000};
  // The status answer that confirmed a job stands for the readiness check of the next job for this
  // long (once), so a rush costs one connection per badge; an older one is asked afresh.
  ms status_reuse{1000};
  // Slice of every socket wait, so a stop request is seen promptly.
  ms io_slice{50};

  // ---- print spooler ----
  // How long a delivered document is watched for a job in error.
  ms spool_watch{1500};
  // Pause between two looks at the spooler's job list while watching.
  ms spool_watch_every{250};

  // ---- USB ----
  // Opens tried while the device is busy or refuses access, and the pause after each.
  int usb_open_tries = 4;
  ms usb_open_pause{150};
  // Time allowed for the device id and for the port status (the driver may take longer).
  ms usb_device_id_timeout{3000};
  ms usb_port_status_timeout{2000};
  // Time allowed for one host query (~HI or ~HS), from the write to the complete answer.
  ms usb_host_query_timeout{1500};
  // Pause after a read that brought nothing, so a quiet device is not polled in a tight loop.
  ms usb_read_pause{30};
  // Time allowed for a print job to reach the device.
  ms usb_write_timeout{20000};
  // Time allowed for the diagnostic command to reach the device.
  ms usb_raw_write_timeout{5000};
  // How long a device's identification is reused by the sender.
  ms usb_identity_ttl{30000};
  // A ZPL job waits while the printer's identification fails (it may be an EPL-only printer),
  // but only for this many failed identifications and this long since the first: then ZPL, the
  // language of an unidentified printer, is sent. A printer that answers without naming its
  // model or maker gets ZPL at once.
  int usb_zpl_hold_tries = 3;
  ms usb_zpl_hold{30000};

  // This timing with every field at zero or below replaced by its default.
  Timing Normalized() const;
};

}  // namespace printer
