#pragma once
// The USB monitor: the USB printers plugged in right now, kept in memory. It polls an enumerator,
// debounces disappearances, identifies each new device in the background (retrying a silent one a
// few times, then again later), numbers every change as an event, keeps a bounded history for
// long-polling clients and calls its subscribers synchronously on the task that made the event.
//
// Owner: one per program (the agent, the setup wizard), over an enumerator and an identifier that
// must outlive it. Lifecycle: built -> `Start` (one scan at once, then polling) -> the stop of the
// token given to `Start`, or `Stop` -> `Stop` joins every task. The destructor stops and joins.
// Thread-safety: every public method may be called from any thread; `mu_` is never held during
// enumeration, identification or subscriber calls.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/stop_wait.h"
#include "common/timefmt.h"
#include "printer/usb/usb_io.h"
#include "printer/usb_printer_info.h"

namespace printer {

class USBEnumerator {
 public:
  virtual ~USBEnumerator() = default;
  virtual common::Result<std::vector<USBPrinterInfo>> List() = 0;
};

class USBIdentifier {
 public:
  virtual ~USBIdentifier() = default;
  // What the device says it is; `stop` ends the questions early.
  virtual USBIdentification Identify(std::stop_token stop, USBPrinterInfo info) = 0;
};

// The devices of this machine (`FindUSBPrinters`) and their identification. `devices` must
// outlive them.
class SystemUSBEnumerator : public USBEnumerator {
 public:
  explicit SystemUSBEnumerator(const USBDevices& devices) : devices_(devices) {}
  common::Result<std::vector<USBPrinterInfo>> List() override { return devices_.FindUSBPrinters(); }

 private:
  const USBDevices& devices_;
};

class SystemUSBIdentifier : public USBIdentifier {
 public:
  explicit SystemUSBIdentifier(const USBDevices& devices) : devices_(devices) {}
  USBIdentification Identify(std::stop_token stop, USBPrinterInfo info) override {
    return devices_.identifyUSBDevice(stop, std::move(info));
  }

 private:
  const USBDevices& devices_;
};

// Simulated devices read from a JSON file on every poll (for trying the screens without hardware):
// an array of objects with vid, pid, serial, manufacturer, model, dpi, firmware and commands.
class FileUSBEnumerator : public USBEnumerator {
 public:
  explicit FileUSBEnumerator(std::string path) : Path(std::move(path)) {}
  common::Result<std::vector<USBPrinterInfo>> List() override;
  std::string Path;
};

// A simulated device with a model is identified; one without stays unidentified.
class FakeUSBIdentifier : public USBIdentifier {
 public:
  USBIdentification Identify(std::stop_token stop, USBPrinterInfo info) override;
};

// A field at zero or below takes its default.
struct USBMonitorOptions {
  std::chrono::milliseconds Interval{0};       // between polls; 1 s
  int MissThreshold = 0;                       // polls missing before a device counts as gone; 2
  int IdentifyTries = 0;                       // identification attempts per run; 6
  std::chrono::milliseconds IdentifyEvery{0};  // pause after a failed attempt; 700 ms
  std::chrono::milliseconds RetryLater{0};     // before a new run for a device left unidentified; 15 s
  int HistorySize = 0;                         // events kept for long-polling; 100

  USBMonitorOptions Normalized() const;
};

inline constexpr const char* kUSBConnected = "connected";
inline constexpr const char* kUSBDisconnected = "disconnected";
inline constexpr const char* kUSBIdentified = "identified";

struct USBEvent {
  int64_t seq = 0;
  std::string type;  // kUSBConnected, kUSBDisconnected, kUSBIdentified
  common::Time time{};
  USBPrinterInfo printer;  // the device as it was when the event was made
  std::string message;
};
// seq, type, time (RFC 3339, UTC), printer, message.
nlohmann::ordered_json ToJSON(const USBEvent& e);

struct USBSnapshot {
  std::vector<USBPrinterInfo> Printers;  // Zebra devices first, then by ID
  int64_t Seq = 0;                       // the last event's number; 0 before any
  common::Time UpdatedAt{};
};

class USBMonitor {
 public:
  USBMonitor(USBEnumerator& enumerator, USBIdentifier& identifier, USBMonitorOptions opts = {});
  ~USBMonitor();
  USBMonitor(const USBMonitor&) = delete;
  USBMonitor& operator=(const USBMonitor&) = delete;

  // Every later event is passed to `fn`, in subscription order, on the task that made it.
  void Subscribe(std::function<void(const USBEvent&)> fn);
  // Only the first call does anything: one scan at once on the caller's thread, then polling
  // until `stop` (or `Stop`).
  void Start(std::stop_token stop);
  // Ends and joins the polling task and every identification run.
  void Stop();
  // A new identification run for every device that has none running, identified ones included.
  void Refresh();
  USBSnapshot Snapshot() const;
  // The events newer than `since`; without any, waits up to `timeout` for one (no wait when the
  // timeout is zero or below; `stop` ends the wait). The snapshot taken with them.
  std::pair<std::vector<USBEvent>, USBSnapshot> Wait(std::stop_token stop, int64_t since,
                                                     std::chrono::milliseconds timeout);

  const USBMonitorOptions& options() const { return opts_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    USBPrinterInfo info;
    int misses = 0;
    bool identifying = false;
    Clock::time_point nextRetry{};
    uint64_t generation = 0;  // a re-added device is a new entry with a new generation
  };
  struct Run {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void Poll(std::stop_token stop);
  void scan();
  void identify(std::stop_token stop, const std::string& id, uint64_t generation);
  void StartRuns(const std::vector<std::pair<std::string, uint64_t>>& runs);
  USBEvent addEventLocked(const char* type, std::string message, const USBPrinterInfo& printer);
  void dispatch(const std::vector<USBEvent>& events);
  USBSnapshot snapshotLocked() const;
  std::vector<USBEvent> eventsSinceLocked(int64_t since) const;

  USBEnumerator& enum_;
  USBIdentifier& ident_;
  const USBMonitorOptions opts_;

  mutable std::mutex mu_;
  common::StopCondition changed_;  // notified whenever an event is added
  std::map<std::string, Entry> devices_;  // guarded by mu_
  std::vector<USBEvent> events_;          // oldest first; guarded by mu_
  int64_t seq_ = 0;                       // guarded by mu_
  uint64_t generations_ = 0;              // guarded by mu_
  common::Time updated_;                  // guarded by mu_
  std::vector<std::function<void(const USBEvent&)>> subs_;  // guarded by mu_
  bool started_ = false;                  // guarded by mu_

  std::stop_source stop_;
  std::optional<std::stop_callback<std::function<void()>>> link_;
  std::mutex runs_mu_;
  std::vector<Run> runs_;  // guarded by runs_mu_; finished runs are joined at each poll
  std::jthread poller_;
};

}  // namespace printer
