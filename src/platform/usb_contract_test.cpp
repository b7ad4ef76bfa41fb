// The USB bus's contract, one table of cases: the same cases pass against the Linux bus over a
// simulated printer and against the Windows setup and device calls. Under wine, which has no USB
// printer device, the cases that talk to a printer skip saying so, and the shape of the list, the
// ports and a failed open still run.

#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/text.h"
#include "usb_rig_test.h"

namespace platform::usbcontract {

// Splits a list buffer into its paths. Each path runs to the next zero, and a zero where a path
// would start ends the walk. For "a\0b\0\0" that gives {"a", "b"}. A last path without its zero is
// still taken whole, and an empty buffer gives no paths.
std::vector<std::string> ListedPaths(const std::string& buffer) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < buffer.size() && buffer[at] != '\0') {
    size_t end = buffer.find('\0', at);
    if (end == std::string::npos) end = buffer.size();
    out.push_back(buffer.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// kAny and kDevice cases start a machine with a printer asked for, kBare cases one without (see
// Holds). Only kDevice cases skip when the printer is lacking, and only kBare ones when a bare
// machine is.
enum class Needs { kAny, kDevice, kBare };

// The name is also the test's name, through the instantiation's name generator and PrintTo, so
// each name must be unique and a valid test identifier.
struct Case {
  const char* name;
  Needs needs;
  std::function<void(USBMachine&)> run;
};

// The path has the listed paths' shape (prefix, vendor and product field, serial, class GUID).
// AMissingDeviceIsNotConnected expects its open to fail as not connected.
const std::string kMissing = std::string("\\\\?\\usb#vid_dead&pid_beef#quillora-contract#") + kUSBPrintClassGUID;

// Opens with an empty stop token. A failed open is a non-fatal failure that shows the error's text
// and gives null, so callers follow it with ASSERT_TRUE to end the case.
std::unique_ptr<USBDevice> OpenOrFail(USBMachine& m, std::string_view path, USBAccess access = USBAccess::kReadWrite) {
  auto d = m.Bus().Open({}, path, access);
  EXPECT_TRUE(d) << d.error().Text();
  return d ? std::move(*d) : nullptr;
}

// Gives 0 both when there is no error and when the error carries no number, so a 0 alone does not
// prove success.
uint32_t Number(const std::optional<common::Error>& err) {
  return err ? USBErrorNumber(*err).value_or(0) : 0;
}

// The table is built once in a function-local static, so ValuesIn and every instance read the same
// vector for the whole run.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"EmptyListCountsItsFinalTerminator", Needs::kBare,
       [](USBMachine& m) {
         // On a machine without printers the list is only its own final terminator: the size call
         // answers 1 and the list is that single zero.
         DeviceList size = m.Bus().ListSize();
         EXPECT_EQ(size.cr, kCRSuccess);
         EXPECT_EQ(size.length, 1u);
         DeviceList list = m.Bus().List(size.length);
         EXPECT_EQ(list.cr, kCRSuccess);
         EXPECT_EQ(list.buffer, std::string(1, '\0'));
       }},
      {"NoPrinterNoPortNames", Needs::kBare, [](USBMachine& m) { EXPECT_TRUE(m.Bus().PortNames().empty()); }},
      {"ListIsZeroTerminatedPathsEndedByAnEmptyOne", Needs::kAny,
       [](USBMachine& m) {
         DeviceList size = m.Bus().ListSize();
         ASSERT_EQ(size.cr, kCRSuccess);
         DeviceList list = m.Bus().List(size.length);
         ASSERT_EQ(list.cr, kCRSuccess);
         // Even with no paths the list holds its final zero, so after this check back() is safe to
         // read.
         ASSERT_FALSE(list.buffer.empty());
         EXPECT_EQ(list.buffer.back(), '\0');
         EXPECT_EQ(list.buffer.size(), size.length);  // device paths are ASCII: one unit per character
         auto paths = ListedPaths(list.buffer);
         for (const auto& p : paths) {
           EXPECT_TRUE(p.starts_with("\\\\?\\")) << p;
           // kUSBPrintClassGUID is written in lower case, so the path is lowered before the
           // search.
           EXPECT_NE(common::AsciiLower(p).find(kUSBPrintClassGUID), std::string::npos) << p;
         }
         // The machine's own device must be listed exactly as the machine names it, without case
         // folding.
         if (!m.Device().empty()) {
           EXPECT_NE(std::find(paths.begin(), paths.end(), m.Device()), paths.end()) << m.Device();
         }
       }},
      {"ShortBufferSaysTheListChanged", Needs::kAny,
       [](USBMachine& m) {
         DeviceList size = m.Bus().ListSize();
         ASSERT_EQ(size.cr, kCRSuccess);
         // Keeps size.length - 1 from wrapping to SIZE_MAX, which would turn the short buffer into
         // a huge one.
         ASSERT_GE(size.length, 1u);
         // One character short. For an empty list, size 1 asks with 0, which must still fail,
         // since the terminator alone does not fit.
         DeviceList list = m.Bus().List(size.length - 1);
         // Unless a device went away in between and the list fits now.
         if (list.cr == kCRSuccess) {
           EXPECT_LE(list.buffer.size(), size.length - 1);
         } else {
           EXPECT_EQ(list.cr, kCRBufferSmall);
         }
       }},
      {"PortNamesMapLowerCasePathsToUSBPorts", Needs::kAny,
       [](USBMachine& m) {
         for (const auto& [path, name] : m.Bus().PortNames()) {
           EXPECT_EQ(path, common::AsciiLower(path));
           // A port name is exactly "USB" and three digits, such as "USB001". An empty map passes.
           EXPECT_TRUE(name.size() == 6 && name.starts_with("USB") &&
                       std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
               << name;
         }
       }},
      {"AMissingDeviceIsNotConnected", Needs::kAny,
       [](USBMachine& m) {
         auto d = m.Bus().Open({}, kMissing, USBAccess::kReadWrite);
         ASSERT_FALSE(d);
         uint32_t code = USBErrorNumber(d.error()).value_or(0);
         // The Windows side turns both 2 and 3 into this text (WinUSBError); the Linux bus reports
         // 2. A missing number reads as 0 and fails.
         EXPECT_TRUE(code == 2 || code == 3) << code << " " << d.error().Text();
         EXPECT_EQ(d.error().Text(), "o aparelho não está conectado");
       }},
      {"OpensByThePathInLowerCase", Needs::kDevice,
       [](USBMachine& m) { EXPECT_TRUE(OpenOrFail(m, common::AsciiLower(m.Device()))); }},
      {"AHostQueryIsAnswered", Needs::kDevice,
       [](USBMachine& m) {
         auto d = OpenOrFail(m, m.Device());
         ASSERT_TRUE(d);
         USBTransfer w = d->Write({}, "~HS", 5s);
         ASSERT_FALSE(w.error) << w.error->Text();
         EXPECT_EQ(w.count, 3u);
         std::string got;
         char buf[512];
         const auto deadline = Clock::now() + 10s;
         // A 1 s read that times out is no failure. The loop ends on three newlines or the 10 s
         // deadline, and bytes from a timed-out read are still appended.
         while (std::count(got.begin(), got.end(), '\n') < 3 && Clock::now() < deadline) {
           USBTransfer r = d->Read({}, buf, sizeof buf, 1s);
           got.append(buf, r.count);
           // FAIL() returns only from the lambda, which ends this case.
           if (r.error && !common::Is(*r.error, ErrUSBTimeout)) FAIL() << r.error->Text();
         }
         EXPECT_EQ(std::count(got.begin(), got.end(), '\x02'), 3) << common::Quote(got);
       }},
      {"AReadOfNothingEndsEmpty", Needs::kDevice,
       [](USBMachine& m) {
         auto d = OpenOrFail(m, m.Device());
         ASSERT_TRUE(d);
         char buf[512];
         USBTransfer r = d->Read({}, buf, sizeof buf, 300ms);
         EXPECT_EQ(r.count, 0u);
         // A driver may answer at once that nothing came, or wait out the time-out.
         if (r.error) {
           EXPECT_TRUE(common::Is(*r.error, ErrUSBTimeout)) << r.error->Text();
         }
       }},
      {"AStopRequestCutsAReadShort", Needs::kDevice,
       [](USBMachine& m) {
         auto d = OpenOrFail(m, m.Device());
         ASSERT_TRUE(d);
         std::stop_source stop;
         // `later` is declared after `stop`, so it is joined before `stop` is destroyed. The read
         // waits up to 60 s, so only the stop can end it quickly.
         std::jthread later([&] {
           std::this_thread::sleep_for(100ms);
           stop.request_stop();
         });
         char buf[512];
         USBTransfer r = d->Read(stop.get_token(), buf, sizeof buf, 60s);
         EXPECT_EQ(r.count, 0u);
         if (r.error) {
           EXPECT_EQ(Number(r.error), usberr::kOperationAborted) << r.error->Text();
         }
       }},
      {"TheDeviceIDIsItsIEEE1284Text", Needs::kDevice,
       [](USBMachine& m) {
         auto d = OpenOrFail(m, m.Device());
         ASSERT_TRUE(d);
         std::string buf(1024, '\0');
         USBTransfer r = d->Control(kIoctlGetDeviceID, buf.data(), buf.size(), 3s);
         ASSERT_FALSE(r.error) << r.error->Text();
         ASSERT_GT(r.count, 0u);
         // The search uses find rather than a prefix check: through the Linux driver the answer
         // starts with its two length bytes.
         EXPECT_NE(buf.substr(0, r.count).find("MFG:"), std::string::npos) << common::Quote(buf.substr(0, r.count));
       }},
      {"ThePortStatusIsOneByteOrAWindowsError", Needs::kDevice,
       [](USBMachine& m) {
         auto d = OpenOrFail(m, m.Device());
         ASSERT_TRUE(d);
         char b = 0;
         // With a one-byte buffer, success must move exactly that byte, and failure must carry a
         // nonzero Windows number.
         USBTransfer r = d->Control(kIoctlGetPortStatus, &b, 1, 2s);
         if (r.error) {
           EXPECT_NE(Number(r.error), 0u) << r.error->Text();
         } else {
           EXPECT_EQ(r.count, 1u);
         }
       }},
      {"OurOwnSecondOpenWaitsThenSaysInUse", Needs::kDevice,
       [](USBMachine& m) {
         auto held = OpenOrFail(m, m.Device(), USBAccess::kWrite);
         ASSERT_TRUE(held);
         const auto start = Clock::now();
         auto d = m.Bus().Open({}, m.Device(), USBAccess::kReadWrite);
         ASSERT_FALSE(d);
         EXPECT_TRUE(common::Is(d.error(), ErrUSBInUse)) << d.error().Text();
         // Only 9/10 of the open wait is required. With a 3 s open wait, the failed open must take
         // at least 2.7 s.
         EXPECT_GE(Clock::now() - start, m.OpenWait() * 9 / 10);
         // After the hold is let go, the next open must get the device without waiting it out.
         held.reset();
         EXPECT_TRUE(OpenOrFail(m, m.Device()));
       }},
      {"AWaitingOpenGetsTheDeviceOnceLetGo", Needs::kDevice,
       [](USBMachine& m) {
         auto held = OpenOrFail(m, m.Device(), USBAccess::kWrite);
         ASSERT_TRUE(held);
         // The hold is let go on another thread while the open below is queued. The open must then
         // succeed instead of running into ErrUSBInUse.
         std::jthread later([&] {
           std::this_thread::sleep_for(100ms);
           held.reset();
         });
         auto d = m.Bus().Open({}, m.Device(), USBAccess::kReadWrite);
         EXPECT_TRUE(d) << d.error().Text();
       }},
      {"AStopRequestEndsTheOpenWait", Needs::kDevice,
       [](USBMachine& m) {
         auto held = OpenOrFail(m, m.Device(), USBAccess::kWrite);
         ASSERT_TRUE(held);
         std::stop_source stop;
         std::jthread later([&] {
           std::this_thread::sleep_for(50ms);
           stop.request_stop();
         });
         // The stop comes 50 ms into the open wait and must end it with 995 rather than
         // ErrUSBInUse.
         auto d = m.Bus().Open(stop.get_token(), m.Device(), USBAccess::kReadWrite);
         ASSERT_FALSE(d);
         EXPECT_EQ(USBErrorNumber(d.error()).value_or(0), usberr::kOperationAborted) << d.error().Text();
       }},
  };
  return cases;
}

// Lets gtest print a Case parameter by its name instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class USBContract : public ::testing::TestWithParam<Case> {};

TEST_P(USBContract, Holds) {
  const Case& c = GetParam();
  // Each case gets a fresh machine, so no hold or device state carries from one case to the next.
  auto m = StartUSBMachine(c.needs != Needs::kBare);
  if (c.needs == Needs::kDevice && !m->LacksDevice().empty()) GTEST_SKIP() << m->LacksDevice();
  if (c.needs == Needs::kBare && !m->LacksBare().empty()) GTEST_SKIP() << m->LacksBare();
  c.run(*m);
}

INSTANTIATE_TEST_SUITE_P(Cases, USBContract, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace platform::usbcontract
