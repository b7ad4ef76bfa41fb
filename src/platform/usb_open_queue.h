#pragma once
// This process's opens of one USB device, one after another: an open waits while another part of
// the agent (a print job, a status check, the monitor's identification) holds the same device,
// for at most a deadline. The device is named by a key the bus chooses (the device node, or the
// device path in lower case).
//
// Thread-safety: any thread. Each successful `Acquire` is paired with one `Release`, usually by the
// open device's destructor.

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "common/error.h"
#include "common/stop_wait.h"

namespace platform {

class USBOpenQueue {
 public:
  // Nothing once the device is held by the caller; else why the wait ended (`ErrUSBInUse` at the
  // deadline, error 995 on a stop request).
  std::optional<common::Error> Acquire(std::stop_token stop, const std::string& key,
                                       std::chrono::steady_clock::time_point deadline);
  void Release(const std::string& key);

 private:
  std::mutex mu_;
  common::StopCondition cv_;
  std::set<std::string> held_;  // guarded by mu_
};

}  // namespace platform
