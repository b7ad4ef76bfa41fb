#pragma once
// An in-memory USB bus for unit tests that fails on demand: devices that answer or stay silent,
// take part of a job and stall or vanish, are held open by "another program", and a device list
// that changes while it is read. Everything a test scripts is guarded by one lock, so a test may
// change a device while the code under test talks to it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb.h"

namespace usbtest {

struct DeviceScript {
  std::string path;                     // the device-interface path
  std::string port;                     // spooler port name, or empty
  std::string device_id;                // bytes of the device id answer; empty: none
  std::optional<uint32_t> device_id_error;  // the device id request fails with this number
  std::optional<uint8_t> port_status;   // the port status byte; absent: the request fails
  std::string hi_answer;                // answer to ~HI; empty: silent
  std::string hs_answer;                // answer to ~HS; empty: silent
  std::optional<size_t> stall_after;    // a write takes this many bytes, then waits out its time-out
  std::optional<size_t> unplug_after;   // a write takes this many bytes, then the device is gone
  std::deque<uint32_t> open_errors;     // each open fails with the next number until empty
  bool held = false;                    // held open by another program: opens fail with 32
};

// A ready ZD220 at `path` (port USB001) that answers every question.
DeviceScript ReadyZebra(std::string path);
// How many times `what` occurs in `s`.
size_t Occurrences(const std::string& s, const std::string& what);

class USBDouble : public platform::USBBus {
 public:
  // Adds or replaces a device (present from now on).
  void Plug(DeviceScript d);
  void Unplug(const std::string& path);
  // The next size calls answer these codes (26: the list changed) before answering normally.
  void ScriptListCodes(std::deque<uint32_t> codes);
  // Changes a device in place under the lock.
  void Edit(const std::string& path, const std::function<void(DeviceScript&)>& fn);

  // Everything written to the device, in order, and the writes it received.
  std::string Received(const std::string& path) const;
  std::vector<std::string> Writes(const std::string& path) const;
  int Opens(const std::string& path) const;
  int ListSizeCalls() const;

  platform::DeviceList ListSize() override;
  platform::DeviceList List(size_t length) override;
  std::map<std::string, std::string> PortNames() override;
  common::Result<std::unique_ptr<platform::USBDevice>> Open(std::stop_token stop, std::string_view path,
                                                            platform::USBAccess access) override;

 private:
  friend class DoubleDevice;
  struct State {
    DeviceScript script;
    std::string received;
    std::vector<std::string> writes;
    std::string pending;  // answer bytes not yet read
    int opens = 0;
    bool present = true;
  };
  std::string Buffer() const;

  mutable std::mutex mu_;
  std::map<std::string, State> devices_;  // by lower-case path; guarded by mu_
  std::deque<uint32_t> list_codes_;       // guarded by mu_
  int list_size_calls_ = 0;               // guarded by mu_
};

}  // namespace usbtest
