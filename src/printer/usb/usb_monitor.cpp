/*
 * Tracks which USB printers are present by polling an enumerator, identifies new ones on
 * background threads, and keeps a bounded event history for subscribers and long-poll waiters.
 * `scan` runs once in `Start` and then on each `Poll` tick. It adds entries for new IDs, with a
 * connected event and an identification run, and drops absent ones after `MissThreshold` scans.
 * Before each write, an identification run re-checks its entry's generation under `mu_`, so a run
 * for a device that left and came back cannot touch the new entry. `mu_` guards devices, events,
 * subscribers and sequence numbers; `runs_mu_` guards the run threads.
 */
#include "printer/usb/usb_monitor.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "common/log.h"
#include "common/wake.h"
#include "printer/usb/usb_records.h"

namespace printer {

using namespace std::chrono_literals;

// Zero or negative options take defaults; for example, an `Interval` of 0 becomes 1 s.
USBMonitorOptions USBMonitorOptions::Normalized() const {
  USBMonitorOptions o = *this;
  if (o.Interval <= 0ms) o.Interval = 1s;
  if (o.MissThreshold <= 0) o.MissThreshold = 2;
  if (o.IdentifyTries <= 0) o.IdentifyTries = 6;
  if (o.IdentifyEvery <= 0ms) o.IdentifyEvery = 700ms;
  if (o.RetryLater <= 0ms) o.RetryLater = 15s;
  if (o.HistorySize <= 0) o.HistorySize = 100;
  return o;
}

nlohmann::ordered_json ToJSON(const USBEvent& e) {
  nlohmann::ordered_json j;
  j["seq"] = e.seq;
  j["type"] = e.type;
  j["time"] = common::RFC3339Nano(e.time);
  j["printer"] = ToJSON(e.printer);
  j["message"] = e.message;
  return j;
}

// Identifies any info that already carries a model; `answered` keeps its default.
USBIdentification FakeUSBIdentifier::Identify(std::stop_token, USBPrinterInfo info) {
  if (info.Model.empty()) return {std::move(info), common::Error("aparelho simulado sem modelo")};
  info.Identified = true;
  return {std::move(info), std::nullopt};
}

// `updated_` starts at construction time, so a snapshot taken before any event still has a time.
USBMonitor::USBMonitor(USBEnumerator& enumerator, USBIdentifier& identifier, USBMonitorOptions opts)
    : enum_(enumerator), ident_(identifier), opts_(opts.Normalized()), updated_(common::Now()) {}

USBMonitor::~USBMonitor() { Stop(); }

void USBMonitor::Subscribe(std::function<void(const USBEvent&)> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  subs_.push_back(std::move(fn));
}

// Only the first call does anything, and no call does after `Stop`. `link_` forwards the caller's
// stop to the internal source, so either stop ends the poller and the runs. The first scan is
// synchronous, so a snapshot right after `Start` already lists present devices.
void USBMonitor::Start(std::stop_token stop) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_ || stop_.stop_requested()) return;
    started_ = true;
  }
  link_.emplace(stop, [this] { stop_.request_stop(); });
  scan();
  poller_ = std::jthread([this] { Poll(stop_.get_token()); });
}

// The notify wakes `Wait` callers. The poller is joined before the runs are taken, so no scan can
// add runs afterwards. The runs are swapped out so that they are joined without `runs_mu_` held.
void USBMonitor::Stop() {
  stop_.request_stop();
  changed_.notify_all();
  if (poller_.joinable()) poller_.join();
  std::vector<Run> runs;
  {
    std::lock_guard<std::mutex> lock(runs_mu_);
    runs.swap(runs_);
  }
  runs.clear();  // joins
}

void USBMonitor::Poll(std::stop_token stop) {
  auto next = Clock::now() + opts_.Interval;
  while (!stop.stop_requested()) {
    common::Wake never;
    if (never.WaitUntil(stop, next) || stop.stop_requested()) return;
    next += opts_.Interval;
    // If a scan overran the next tick, the schedule restarts from now instead of running catch-up
    // scans back to back.
    if (next < Clock::now()) next = Clock::now() + opts_.Interval;  // a slow poll skips ticks
    scan();
    // Finished identification runs are joined here, so a long life does not pile them up.
    std::lock_guard<std::mutex> lock(runs_mu_);
    std::erase_if(runs_, [](const Run& r) { return r.done->load(); });
  }
}

void USBMonitor::scan() {
  auto listed = enum_.List();
  if (!listed) {
    common::Logf("[USB] erro ao enumerar impressoras: {}", listed.error());
    return;
  }
  std::map<std::string, USBPrinterInfo> present;
  for (auto& u : *listed) {
    // An empty ID falls back to the device path. If two listed devices share an ID, the later one
    // replaces the earlier.
    if (u.ID.empty()) u.ID = u.DevicePath;
    u.Present = true;
    present[u.ID] = std::move(u);
  }
  std::vector<USBEvent> events;
  std::vector<std::pair<std::string, uint64_t>> runs;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto now = Clock::now();
    for (auto& [id, u] : present) {
      if (auto it = devices_.find(id); it != devices_.end()) {
        Entry& e = it->second;
        e.misses = 0;
        // A known but unidentified device gets a new run only when no run is active and
        // `RetryLater` has passed since the last run gave up.
        if (!e.info.Identified && !e.identifying && now > e.nextRetry) {
          e.identifying = true;
          runs.emplace_back(id, e.generation);
        }
        continue;
      }
      Entry e;
      e.info = std::move(u);
      e.info.DisplayName = BuildDisplayName(e.info);
      e.identifying = true;
      // Each new entry gets a fresh generation, which is how older runs recognise that it is not
      // theirs.
      e.generation = ++generations_;
      events.push_back(addEventLocked(kUSBConnected, "Impressora detectada: " + e.info.DisplayName, e.info));
      runs.emplace_back(id, e.generation);
      devices_.emplace(id, std::move(e));
    }
    for (auto it = devices_.begin(); it != devices_.end();) {
      // Absent devices survive until their misses reach the threshold. With a threshold of 2, the
      // first missing scan sets misses to 1 and keeps the entry; the second sets it to 2 and
      // removes it with a disconnected event.
      if (present.contains(it->first) || ++it->second.misses < opts_.MissThreshold) {
        ++it;
        continue;
      }
      events.push_back(addEventLocked(kUSBDisconnected, "Impressora desconectada: " + it->second.info.DisplayName,
                                      it->second.info));
      it = devices_.erase(it);
    }
    if (!events.empty()) updated_ = common::Now();
  }
  // Both run outside `mu_`, so subscribers and runs can call back into the monitor.
  dispatch(events);
  StartRuns(runs);
}

void USBMonitor::StartRuns(const std::vector<std::pair<std::string, uint64_t>>& runs) {
  std::lock_guard<std::mutex> lock(runs_mu_);
  for (const auto& [id, gen] : runs) {
    if (stop_.stop_requested()) {
      // No run starts after the stop; the entries keep `identifying` as a stopped run would.
      return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The shared `done` flag lets `Poll` erase finished runs without blocking on ones still
    // running.
    runs_.push_back(Run{std::jthread([this, id, gen, done] {
                          identify(stop_.get_token(), id, gen);
                          done->store(true);
                        }),
                        done});
  }
}

// Makes up to `IdentifyTries` attempts, `IdentifyEvery` apart. Each attempt works on a copy, so
// the slow device exchange never holds `mu_`. Success replaces the info and clears `identifying`,
// while each failure only stores a note.
void USBMonitor::identify(std::stop_token stop, const std::string& id, uint64_t generation) {
  for (int attempt = 0; attempt < opts_.IdentifyTries; attempt++) {
    USBPrinterInfo copy;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = devices_.find(id);
      if (it == devices_.end() || it->second.generation != generation) return;  // gone or re-added
      copy = it->second.info;
    }
    USBIdentification got = ident_.Identify(stop, copy);
    if (!got.error && got.info.Identified) {
      got.info.Present = true;
      got.info.DisplayName = BuildDisplayName(got.info);
      std::vector<USBEvent> events;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = devices_.find(id);
        if (it == devices_.end() || it->second.generation != generation) return;
        it->second.info = got.info;
        it->second.identifying = false;
        events.push_back(addEventLocked(kUSBIdentified, "Modelo identificado: " + got.info.DisplayName, got.info));
        updated_ = common::Now();
      }
      dispatch(events);
      return;
    }
    // No error yet not identified still counts as a failure, and that case gets a waiting note.
    std::string note = got.error ? got.error->Text() : "aguardando resposta do aparelho";
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = devices_.find(id);
      if (it == devices_.end() || it->second.generation != generation) return;
      it->second.info.IdentifyNote = note;
    }
    // A stop during the pause returns with `identifying` still set, as noted in `StartRuns`.
    if (!common::SleepFor(stop, opts_.IdentifyEvery)) return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(id);
  if (it == devices_.end() || it->second.generation != generation) return;
  it->second.identifying = false;
  // After the last try, clearing `identifying` and setting `nextRetry` lets a later scan start
  // another run.
  it->second.nextRetry = Clock::now() + opts_.RetryLater;
}

// Re-identifies every device that has no run in progress, including devices already identified.
void USBMonitor::Refresh() {
  std::vector<std::pair<std::string, uint64_t>> runs;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, e] : devices_) {
      if (e.identifying) continue;
      e.identifying = true;
      runs.emplace_back(id, e.generation);
    }
  }
  StartRuns(runs);
}

// Caller holds `mu_`. Sequence numbers only grow, and the history keeps the newest `HistorySize`
// events; with 100, the 101st event drops the oldest.
USBEvent USBMonitor::addEventLocked(const char* type, std::string message, const USBPrinterInfo& printer) {
  USBEvent e;
  e.seq = ++seq_;
  e.type = type;
  e.time = common::Now();
  e.printer = printer;
  e.message = std::move(message);
  events_.push_back(e);
  if (events_.size() > static_cast<size_t>(opts_.HistorySize)) {
    events_.erase(events_.begin(), events_.end() - opts_.HistorySize);
  }
  changed_.notify_all();
  common::Logf("[USB] {}", e.message);
  return e;
}

// The subscriber list is copied under `mu_` and called outside it, so a subscriber added meanwhile
// sees only later batches.
void USBMonitor::dispatch(const std::vector<USBEvent>& events) {
  if (events.empty()) return;
  std::vector<std::function<void(const USBEvent&)>> subs;
  {
    std::lock_guard<std::mutex> lock(mu_);
    subs = subs_;
  }
  for (const auto& e : events) {
    for (const auto& fn : subs) fn(e);
  }
}

USBSnapshot USBMonitor::snapshotLocked() const {
  USBSnapshot s;
  for (const auto& [id, e] : devices_) s.Printers.push_back(e.info);
  // Printers with `IsZebra` set come first, then all are ordered by ID.
  std::stable_sort(s.Printers.begin(), s.Printers.end(), [](const USBPrinterInfo& a, const USBPrinterInfo& b) {
    if (a.IsZebra != b.IsZebra) return a.IsZebra;
    return a.ID < b.ID;
  });
  s.Seq = seq_;
  s.UpdatedAt = updated_;
  return s;
}

USBSnapshot USBMonitor::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return snapshotLocked();
}

// Returns events with a sequence number above `since`; events already trimmed from the history are
// simply absent.
std::vector<USBEvent> USBMonitor::eventsSinceLocked(int64_t since) const {
  std::vector<USBEvent> out;
  for (const auto& e : events_) {
    if (e.seq > since) out.push_back(e);
  }
  return out;
}

// Returns at once when newer events exist or `timeout` is not positive. Otherwise it waits for a
// new sequence number, a caller or monitor stop, or the deadline. If the sequence number did not
// change, it returns no events and the snapshot taken before the wait; if it did change, it loops
// to collect the new events.
std::pair<std::vector<USBEvent>, USBSnapshot> USBMonitor::Wait(std::stop_token stop, int64_t since,
                                                               std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    auto events = eventsSinceLocked(since);
    USBSnapshot snap = snapshotLocked();
    if (!events.empty() || timeout <= 0ms) return {std::move(events), std::move(snap)};
    const int64_t seen = seq_;
    changed_.wait_until(lock, stop, deadline, [&] { return seq_ != seen || stop_.stop_requested(); });
    if (seq_ == seen) return {{}, std::move(snap)};
  }
}

}  // namespace printer
