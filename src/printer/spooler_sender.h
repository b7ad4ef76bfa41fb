#pragma once
// The print-spooler transport: the target names an installed print queue (or a loose part of its
// name); the job's bytes go to it as one raw document.
//
// Owner: the agent builds one and shares it. Thread-safety: any thread; `mu_` guards the notice map
// only and is never held while the spooler is called.

#include <map>
#include <mutex>
#include <string>

#include "platform/spooler.h"
#include "printer/sender.h"
#include "printer/timing.h"

namespace printer {

// Payload of a delivery error raised after every byte reached the spooler (ending the page or the
// document failed): the spooler may still print the job, so nobody should send it elsewhere.
// `Send` itself resolves it: a job the spooler still lists is a delivery with a warning; one it no
// longer lists is an ordinary failure (sent again by the queue).
struct SpooledAnyway {};

class SpoolerSender : public Sender {
 public:
  // `spooler` must outlive the sender.
  explicit SpoolerSender(platform::Spooler& spooler, const Timing& timing = {});

  // Not ready when the queue cannot be opened or one of its jobs is paused, in error, offline, out
  // of paper, blocked or waiting for the user. A job listing that fails counts as ready. The
  // spooler never yields a hardware status.
  CheckResult Check(std::stop_token stop, std::string_view target) override;

  // One raw document "Quillora Badge <unix ns>", then watches it for `spool_watch`: a job in error
  // meanwhile becomes the warning "spooler reportou: <status>". When ending the page or document
  // fails after every byte was written, the spooler's job list decides: still listed, the job is
  // delivered (the failure becomes the warning) and never sent twice; gone, the failure stands.
  // A document the spooler holds is taken: the spooler keeps it and feeds the printer itself when
  // it can, so sending it again would print it twice.
  common::Result<std::string> Send(std::stop_token stop, std::string_view target, std::string_view data) override;

  // The installed queue `target` means (it unchanged when nothing matches or the list fails); the
  // first time a target maps onto another name, prints a notice on the standard output.
  std::string Resolve(std::string_view target);

 private:
  common::Result<std::string> Deliver(platform::SpoolerQueue& q, const std::string& doc, std::string_view data);
  std::string Watch(std::stop_token stop, platform::SpoolerQueue& q, const std::string& doc);

  platform::Spooler& spooler_;
  const Timing timing_;
  std::mutex mu_;
  std::map<std::string, bool, std::less<>> warned_;  // guarded by mu_
};

}  // namespace printer
