/*
 * Tests the USB monitor against a scripted enumerator and identifier whose answers change per poll
 * or per call, and tests the JSON-file enumerator with its fake identifier. Each monitor test
 * starts the monitor and waits with testsupport::WaitFor until the poll count or the event number
 * reaches a target. It then checks the events, the snapshot or the timing of the identification
 * calls. FastMonitor shortens every interval, so the debounce, retry and history cases finish
 * after well under a second of polling.
 */
#include "printer/usb/usb_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "common/log.h"
#include "common/wake.h"
#include "support/process.h"

namespace printer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds a device path in the shape ParseUSBDevicePath reads: the VID follows "vid_", the PID is
// always 0081 and the serial is the third "#" field, so Dev("0a5f", "A") yields a Zebra with
// serial "A".
std::string PathOf(const std::string& vid, const std::string& serial) {
  return "\\\\?\\usb#vid_" + vid + "&pid_0081#" + serial + "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
}
USBPrinterInfo Dev(const std::string& vid, const std::string& serial) { return ParseUSBDevicePath(PathOf(vid, serial)); }

// Each poll takes the next scripted list; the last one stays.
class ScriptedEnum : public USBEnumerator {
 public:
  explicit ScriptedEnum(std::deque<std::vector<USBPrinterInfo>> lists) : lists_(std::move(lists)) {}
  // Each call returns the front list and pops it only while more than one remains, so the script
  // {a},{} answers a once, then empty on every later poll.
  common::Result<std::vector<USBPrinterInfo>> List() override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_++;
    auto l = lists_.front();
    if (lists_.size() > 1) lists_.pop_front();
    return l;
  }
  void Set(std::vector<USBPrinterInfo> l) {
    std::lock_guard<std::mutex> lock(mu_);
    lists_ = {std::move(l)};
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::deque<std::vector<USBPrinterInfo>> lists_;
  int calls_ = 0;
};

// By default every call identifies the device as a ZD220; the time of each call is recorded so
// tests can measure the spacing between attempts.
class ScriptedIdent : public USBIdentifier {
 public:
  std::function<USBIdentification(std::stop_token, USBPrinterInfo)> fn = [](std::stop_token, USBPrinterInfo u) {
    u.Model = "ZD220";
    u.Identified = true;
    return USBIdentification{u, std::nullopt};
  };
  USBIdentification Identify(std::stop_token stop, USBPrinterInfo info) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      calls.push_back(Clock::now());
    }
    return fn(stop, std::move(info));
  }
  size_t Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls.size();
  }
  std::mutex mu;
  std::vector<Clock::time_point> calls;  // guarded by mu
};

// MissThreshold and HistorySize stay at zero, so the defaults of 2 misses and 100 events apply.
USBMonitorOptions FastMonitor() {
  USBMonitorOptions o;
  o.Interval = 20ms;
  o.IdentifyTries = 3;
  o.IdentifyEvery = 20ms;
  o.RetryLater = 400ms;
  return o;
}

std::vector<std::string> Types(const std::vector<USBEvent>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(e.type);
  return out;
}

TEST(USBMonitorTest, OptionDefaults) {
  USBMonitorOptions o;
  o.Interval = -1ms;
  o.HistorySize = -3;
  auto n = o.Normalized();
  EXPECT_EQ(n.Interval, 1s);
  EXPECT_EQ(n.MissThreshold, 2);
  EXPECT_EQ(n.IdentifyTries, 6);
  EXPECT_EQ(n.IdentifyEvery, 700ms);
  EXPECT_EQ(n.RetryLater, 15s);
  EXPECT_EQ(n.HistorySize, 100);
}

// The script per poll is a, missing, a, missing, missing, a. The single miss stays below the
// threshold of 2, the double miss disconnects, and the last poll adds a new entry; every later
// poll repeats a.
TEST(USBMonitorTest, DebouncesAbsencesAndCountsReplugsAsNewDevices) {
  auto a = Dev("0a5f", "A");
  ScriptedEnum en({{a}, {}, {a}, {}, {}, {a}});
  ScriptedIdent id;
  USBMonitor m(en, id, FastMonitor());
  std::vector<USBEvent> seen;
  std::mutex mu;
  m.Subscribe([&](const USBEvent& e) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(e);
  });
  std::stop_source stop;
  m.Start(stop.get_token());
  // Eight polls cover the whole script, and Seq 5 is the three link events plus one identification
  // after each connection.
  ASSERT_TRUE(testsupport::WaitFor([&] { return en.Calls() >= 8 && m.Snapshot().Seq >= 5; }, 10s));
  m.Stop();
  std::vector<std::string> links;
  // Identified events are left out because their place among the link events depends on when each
  // background run finishes.
  for (const auto& e : seen) {
    if (e.type != kUSBIdentified) links.push_back(e.type);
  }
  // Gone for one poll: nothing; gone for two: one disconnection; back: a new connection.
  EXPECT_EQ(links, (std::vector<std::string>{kUSBConnected, kUSBDisconnected, kUSBConnected}));
  // Subscribers see every event once and in order, with no gap in the numbering.
  for (size_t i = 1; i < seen.size(); i++) EXPECT_EQ(seen[i].seq, seen[i - 1].seq + 1);
  EXPECT_EQ(seen.front().message, "Impressora detectada: Impressora Zebra (USB, PID 0081)");
  auto snap = m.Snapshot();
  ASSERT_EQ(snap.Printers.size(), 1u);
  EXPECT_TRUE(snap.Printers[0].Identified);
}

TEST(USBMonitorTest, SilentDeviceIsTriedThenLeftAloneUntilRetryLater) {
  ScriptedEnum en({{Dev("0a5f", "S")}});
  ScriptedIdent id;
  std::atomic<int> n{0};
  // Every attempt fails with a numbered error text; a failed attempt adds no event, which is why
  // Seq stays at 1.
  id.fn = [&](std::stop_token, USBPrinterInfo u) {
    return USBIdentification{u, common::Error("sem resposta " + std::to_string(++n))};
  };
  USBMonitor m(en, id, FastMonitor());
  m.Start({});
  ASSERT_TRUE(testsupport::WaitFor([&] { return id.Calls() >= 4; }, 10s));
  m.Stop();
  std::lock_guard<std::mutex> lock(id.mu);
  // Three attempts a pause apart, then nothing until RetryLater has passed.
  EXPECT_GE(id.calls[3] - id.calls[2], 400ms);
  auto snap = m.Snapshot();
  ASSERT_EQ(snap.Printers.size(), 1u);
  EXPECT_FALSE(snap.Printers[0].Identified);
  EXPECT_TRUE(snap.Printers[0].IdentifyNote.starts_with("sem resposta ")) << snap.Printers[0].IdentifyNote;
  EXPECT_EQ(snap.Seq, 1);  // only the connection
}

TEST(USBMonitorTest, HistoryKeepsTheLastHundredEvents) {
  ScriptedEnum en({{Dev("0a5f", "H")}});
  ScriptedIdent id;
  USBMonitorOptions o = FastMonitor();
  o.HistorySize = 0;  // the default, 100
  USBMonitor m(en, id, o);
  m.Start({});
  // Seq 2 is the first connection and its identification. Each Refresh starts one run whose ZD220
  // result adds one identified event, and Wait blocks until it appears, so the loop stops at
  // exactly 101 events.
  ASSERT_TRUE(testsupport::WaitFor([&] { return m.Snapshot().Seq == 2; }, 10s));
  while (m.Snapshot().Seq < 101) {
    int64_t seq = m.Snapshot().Seq;
    m.Refresh();
    ASSERT_FALSE(m.Wait({}, seq, 10s).first.empty());
  }
  // With since 0 and no timeout, every kept event returns at once; with 100 kept, event 1 has been
  // dropped and 2 through 101 remain.
  auto [events, snap] = m.Wait({}, 0, 0ms);
  ASSERT_EQ(events.size(), 100u);
  EXPECT_EQ(events.front().seq, 2);
  EXPECT_EQ(events.back().seq, 101);
  EXPECT_EQ(snap.Seq, 101);
  auto j = ToJSON(events.back());
  EXPECT_EQ(j["type"], "identified");
  EXPECT_EQ(j["message"], "Modelo identificado: Zebra ZD220");
  EXPECT_TRUE(j["time"].get<std::string>().ends_with("Z"));
}

TEST(USBMonitorTest, WaitTimesOutReturnsAtOnceWakesEveryoneAndEndsOnStop) {
  ScriptedEnum en(std::deque<std::vector<USBPrinterInfo>>{std::vector<USBPrinterInfo>{}});
  ScriptedIdent id;
  USBMonitor m(en, id, FastMonitor());
  m.Start({});

  auto start = Clock::now();
  auto [none, snap] = m.Wait({}, 0, 150ms);
  EXPECT_TRUE(none.empty());
  EXPECT_GE(Clock::now() - start, 150ms);
  start = Clock::now();
  EXPECT_TRUE(m.Wait({}, 0, 0ms).first.empty());
  EXPECT_LT(Clock::now() - start, 100ms);

  std::stop_source cancel;
  // Since INT64_MAX, no event can ever count as new, so only the cancel token can end this wait.
  std::jthread cancelled([&] { EXPECT_TRUE(m.Wait(cancel.get_token(), INT64_MAX, 60s).first.empty()); });
  std::atomic<int> woken{0};
  std::vector<std::jthread> waiters;
  // Fifty waiters from 0 must all return with the one connection event, so a single notification
  // has to wake every waiter.
  for (int i = 0; i < 50; i++) {
    waiters.emplace_back([&] {
      if (!m.Wait({}, 0, 60s).first.empty()) woken++;
    });
  }
  std::this_thread::sleep_for(50ms);
  en.Set({Dev("0a5f", "W")});
  ASSERT_TRUE(testsupport::WaitFor([&] { return woken == 50; }, 20s));
  start = Clock::now();
  cancel.request_stop();
  cancelled.join();
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(USBMonitorTest, SnapshotListsZebrasFirst) {
  // Zebras (VID 0a5f) come first, then the order of ID, which is the lowercased path: serial z1
  // sorts before z2, and vid_03f0 before vid_04b8 puts C before B.
  ScriptedEnum en({{Dev("04b8", "B"), Dev("0a5f", "Z2"), Dev("0a5f", "Z1"), Dev("03f0", "C")}});
  ScriptedIdent id;
  USBMonitor m(en, id, FastMonitor());
  m.Start({});
  auto snap = m.Snapshot();  // the first scan ran on Start
  std::vector<std::string> serials;
  for (const auto& p : snap.Printers) serials.push_back(p.SerialNumber);
  EXPECT_EQ(serials, (std::vector<std::string>{"Z1", "Z2", "C", "B"}));
}

TEST(USBMonitorTest, ReAddedDeviceGetsAFreshRunAndTheOldOneEnds) {
  auto a = Dev("0a5f", "R");
  ScriptedEnum en({{a}});
  ScriptedIdent id;
  std::mutex gate_mu;
  common::StopCondition gate;
  bool release = false;
  std::atomic<int> calls{0};
  // The first call blocks on gate until release is set or its stop token is stopped; every later
  // call returns at once.
  id.fn = [&](std::stop_token stop, USBPrinterInfo u) {
    if (++calls == 1) {  // the first run hangs until the device was replugged
      std::unique_lock<std::mutex> lock(gate_mu);
      gate.wait(lock, stop, [&] { return release; });
    }
    u.Model = "run" + std::to_string(calls.load());
    u.Identified = true;
    return USBIdentification{u, std::nullopt};
  };
  USBMonitor m(en, id, FastMonitor());
  m.Start({});
  ASSERT_TRUE(testsupport::WaitFor([&] { return calls == 1; }, 10s));
  // The device is unplugged while the first run is still blocked, then the same device is plugged
  // back.
  en.Set({});
  ASSERT_TRUE(testsupport::WaitFor([&] { return m.Snapshot().Printers.empty(); }, 10s));
  en.Set({a});
  ASSERT_TRUE(testsupport::WaitFor([&] { return m.Snapshot().Seq >= 4; }, 10s));
  {
    std::lock_guard<std::mutex> lock(gate_mu);
    release = true;
  }
  // Letting the first run finish must add nothing, because its entry was replaced, so the event
  // list still ends with a single identified event.
  gate.notify_all();
  std::this_thread::sleep_for(200ms);
  auto [events, snap] = m.Wait({}, 0, 0ms);
  EXPECT_EQ(Types(events), (std::vector<std::string>{kUSBConnected, kUSBDisconnected, kUSBConnected, kUSBIdentified}));
  ASSERT_EQ(snap.Printers.size(), 1u);
  EXPECT_EQ(snap.Printers[0].Model, "run2");
}

TEST(USBMonitorTest, StopEndsAnIdentificationInProgress) {
  ScriptedEnum en({{Dev("0a5f", "T")}});
  ScriptedIdent id;
  // The identification sleeps for 60 s unless its stop token ends it, so Stop returning within 1 s
  // shows that the run was stopped and joined, not waited out.
  id.fn = [](std::stop_token stop, USBPrinterInfo u) {
    common::SleepFor(stop, 60s);
    return USBIdentification{u, common::Error("cancelado")};
  };
  USBMonitor m(en, id, FastMonitor());
  std::stop_source stop;
  m.Start(stop.get_token());
  ASSERT_TRUE(testsupport::WaitFor([&] { return id.Calls() == 1; }, 10s));
  auto start = Clock::now();
  stop.request_stop();
  m.Stop();
  EXPECT_LT(Clock::now() - start, 1s);
}

// Each test gets a fresh temporary directory with the enumerator reading usb.json there; the file
// starts out missing.
class SimFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  std::string path_ = dir_ / "usb.json";
  FileUSBEnumerator en_{path_};
};

TEST_F(SimFileTest, ReadsDevicesOrNothing) {
  EXPECT_TRUE(en_.List()->empty());  // missing
  testsupport::WriteFile(path_, " \n\t");
  EXPECT_TRUE(en_.List()->empty());
  testsupport::WriteFile(path_, R"([{"model":"ZD220"},
    {"vid":"04B8","serial":"A#B","manufacturer":"EPSON","commands":["ESC"]},
    {"vid":"#0a5f","pid":"0081","serial":"Z1","model":"ZD420","dpi":300,"firmware":"V1"}])");
  auto list = en_.List();
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 3u);
  // An entry without vid takes 0a5f and so counts as a Zebra; without pid, the PID stays empty.
  const auto& only = (*list)[0];
  EXPECT_EQ(only.VID, "0a5f");
  EXPECT_TRUE(only.IsZebra);
  EXPECT_EQ(only.PID, "");  // no pid: empty, not the next field
  EXPECT_FALSE(only.Identified);
  const auto& office = (*list)[1];
  EXPECT_EQ(office.VID, "04b8");
  // VID and serial are lowercased, "#" is dropped from the serial, and the device path is rebuilt
  // from vid, pid and serial.
  EXPECT_EQ(office.SerialNumber, "ab");
  EXPECT_EQ(office.DevicePath, "\\\\?\\usb#vid_04b8&pid_#ab#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
  EXPECT_EQ((*list)[2].DPI, 300);

  FakeUSBIdentifier fake;
  auto ok = fake.Identify({}, only);
  EXPECT_FALSE(ok.error);
  EXPECT_TRUE(ok.info.Identified);
  auto bad = fake.Identify({}, office);
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->Text(), "aparelho simulado sem modelo");
}

TEST_F(SimFileTest, MalformedFilesAreErrors) {
  // Bad syntax, a non-array, a non-object entry and wrongly typed fields each fail with the same
  // prefix.
  for (const char* body : {"{", "{}", "[1]", R"([{"vid":5}])", R"([{"dpi":"300"}])", R"([{"commands":[1]}])"}) {
    testsupport::WriteFile(path_, body);
    auto list = en_.List();
    ASSERT_FALSE(list) << body;
    EXPECT_TRUE(list.error().Text().starts_with("arquivo de USB simulado inválido: ")) << list.error().Text();
  }
}

TEST_F(SimFileTest, ABrokenFileLeavesTheMonitorsDevicesAlone) {
  testsupport::WriteFile(path_, R"([{"model":"ZD220","serial":"S1"}])");
  FakeUSBIdentifier fake;
  USBMonitor m(en_, fake, FastMonitor());
  common::LogCapture log;
  m.Start({});
  ASSERT_TRUE(testsupport::WaitFor([&] { return m.Snapshot().Seq == 2; }, 10s));
  // A list that fails to load is logged and not treated as an empty list, so the device keeps its
  // entry, no event is added and the identified name stays.
  testsupport::WriteFile(path_, "[{");
  ASSERT_TRUE(testsupport::WaitFor([&] { return log.Contains("[USB] erro ao enumerar impressoras: arquivo de USB simulado inválido"); }, 10s));
  std::this_thread::sleep_for(100ms);  // several failing polls
  auto snap = m.Snapshot();
  EXPECT_EQ(snap.Seq, 2);
  ASSERT_EQ(snap.Printers.size(), 1u);
  EXPECT_EQ(snap.Printers[0].DisplayName, "Zebra ZD220");
}

}  // namespace
}  // namespace printer
