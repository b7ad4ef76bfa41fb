// The Windows device transfers over an overlapped named pipe, which wine has (it has no USB
// printer): time-outs, stop requests, the bytes moved, and the hold of the device released with it.

#include <windows.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/usb_device_windows.h"
#include "platform/wide_windows.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pipe whose client end is the device; the server end is the printer.
class PipeDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name holds the process id and the test's name, so each test in each process makes its
    // own pipe. Only one instance of it is allowed.
    const std::wstring name = Widen("\\\\.\\pipe\\quillora-usb-" + std::to_string(GetCurrentProcessId()) + "-" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    server_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                               kBuffer, kBuffer, 0, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE) << GetLastError();
    // The device's transfers pass an OVERLAPPED record with their own event, which needs a handle
    // opened with FILE_FLAG_OVERLAPPED.
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    // Takes this process's hold of "dev", as an open by the bus would; no error means the hold was
    // got. The device releases that key when it is destroyed.
    ASSERT_FALSE(queue_.Acquire({}, "dev", Clock::now()));
    dev_ = NewWindowsUSBDevice(client, "dev", queue_);
  }
  void TearDown() override {
    // The device goes first: its destructor closes the client end and releases "dev" in queue_,
    // which must still exist then.
    dev_.reset();
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
  }

  // What the printer reads, up to `n` bytes, within 10 s.
  std::string PrinterReads(size_t n) {
    std::string got;
    const auto deadline = Clock::now() + 10s;
    while (got.size() < n && Clock::now() < deadline) {
      DWORD avail = 0;
      // Reads only what the peek shows is waiting, so no read blocks past the 10 s deadline. A
      // failed peek ends the loop with what came so far.
      if (!PeekNamedPipe(server_, nullptr, 0, nullptr, &avail, nullptr)) break;
      if (avail == 0) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      std::string buf(avail, '\0');
      OVERLAPPED ov{};
      ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      DWORD r = 0;
      // A read that finishes at once or is pending is waited for. Any other failure leaves r at 0,
      // so nothing is appended.
      if (ReadFile(server_, buf.data(), avail, nullptr, &ov) || GetLastError() == ERROR_IO_PENDING) {
        GetOverlappedResult(server_, &ov, &r, TRUE);
      }
      CloseHandle(ov.hEvent);
      got.append(buf.data(), r);
    }
    return got;
  }

  void PrinterWrites(const std::string& s) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    if (WriteFile(server_, s.data(), static_cast<DWORD>(s.size()), nullptr, &ov) || GetLastError() == ERROR_IO_PENDING) {
      GetOverlappedResult(server_, &ov, &n, TRUE);
    }
    CloseHandle(ov.hEvent);
    // An ASSERT in a void helper ends only the helper; the calling test runs on with the failure
    // recorded.
    ASSERT_EQ(n, s.size());
  }

  // The pipe's buffer size each way. AWriteThePrinterDoesNotTakeTimesOut writes far more than
  // this, so its write stays pending.
  static constexpr DWORD kBuffer = 4096;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  USBOpenQueue queue_;
  std::unique_ptr<USBDevice> dev_;
};

TEST_F(PipeDevice, WritesReachThePrinterAndReadsBringItsAnswer) {
  USBTransfer w = dev_->Write({}, "~HS", 5s);
  ASSERT_FALSE(w.error) << w.error->Text();
  EXPECT_EQ(w.count, 3u);
  EXPECT_EQ(PrinterReads(3), "~HS");

  // The printer's answer fits in the 64-byte buffer below, and the test requires it whole from a
  // single read.
  PrinterWrites("\x02" "030,0,0\x03\r\n");
  char buf[64];
  USBTransfer r = dev_->Read({}, buf, sizeof buf, 5s);
  ASSERT_FALSE(r.error) << r.error->Text();
  EXPECT_EQ(std::string(buf, r.count), "\x02" "030,0,0\x03\r\n");
}

TEST_F(PipeDevice, AReadOfNothingTimesOutEmpty) {
  char buf[64];
  const auto start = Clock::now();
  USBTransfer r = dev_->Read({}, buf, sizeof buf, 300ms);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(common::Is(*r.error, ErrUSBTimeout)) << r.error->Text();
  EXPECT_EQ(r.count, 0u);
  // A 300 ms time-out must take at least 290 ms.
  EXPECT_GE(Clock::now() - start, 290ms);
  // The cancelled read took nothing: what comes next is read whole.
  PrinterWrites("ok");
  USBTransfer again = dev_->Read({}, buf, sizeof buf, 5s);
  ASSERT_FALSE(again.error) << again.error->Text();
  EXPECT_EQ(std::string(buf, again.count), "ok");
}

TEST_F(PipeDevice, AStopRequestCancelsAWaitingReadWith995) {
  std::stop_source stop;
  std::jthread later([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  char buf[64];
  const auto start = Clock::now();
  // The stop is seen at the next recheck of the wait slice, far before the 120 s time-out; the
  // bound allows up to 60 s.
  USBTransfer r = dev_->Read(stop.get_token(), buf, sizeof buf, 120s);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(USBErrorNumber(*r.error).value_or(0), usberr::kOperationAborted) << r.error->Text();
  EXPECT_LT(Clock::now() - start, 60s);

  std::stop_source already;
  already.request_stop();
  // A stop already requested makes the call return before any event or I/O is made, so no byte
  // moves.
  USBTransfer w = dev_->Write(already.get_token(), "x", 5s);
  ASSERT_TRUE(w.error);
  EXPECT_EQ(USBErrorNumber(*w.error).value_or(0), usberr::kOperationAborted);
  EXPECT_EQ(w.count, 0u);
}

TEST_F(PipeDevice, AWriteThePrinterDoesNotTakeTimesOut) {
  // The printer end never reads, so the write stays pending until the 300 ms time-out cancels it.
  // The count is what moved before that, less than the job.
  const std::string job(1 << 20, 'x');  // far more than the pipe holds
  USBTransfer w = dev_->Write({}, job, 300ms);
  ASSERT_TRUE(w.error);
  EXPECT_TRUE(common::Is(*w.error, ErrUSBTimeout)) << w.error->Text();
  EXPECT_LT(w.count, job.size());
}

TEST_F(PipeDevice, AControlRequestThePipeRefusesIsAWindowsError) {
  char out[8];
  // Control passes no stop token, so only the time-out could bound it. The pipe refuses the
  // request, and the error must still carry its number.
  USBTransfer r = dev_->Control(kIoctlGetDeviceID, out, sizeof out, 2s);
  ASSERT_TRUE(r.error);  // a pipe is no printer
  EXPECT_NE(USBErrorNumber(*r.error).value_or(0), 0u) << r.error->Text();
}

TEST_F(PipeDevice, ClosingTheDeviceLetsThisProcessOpenItAgain) {
  // While the fixture's device holds "dev", another Acquire waits 100 ms and fails with
  // ErrUSBInUse. Destroying the device frees the key, and the test releases its own hold after.
  EXPECT_TRUE(common::Is(*queue_.Acquire({}, "dev", Clock::now() + 100ms), ErrUSBInUse));
  dev_.reset();
  EXPECT_FALSE(queue_.Acquire({}, "dev", Clock::now() + 5s));
  queue_.Release("dev");
}

TEST(WinUSBError, MissingDevicesAreNotConnectedAndOthersKeepTheirNumber) {
  // Numbers 2 and 3 both get the not-connected text and keep their own number. Other numbers keep
  // theirs with ApiError's text after "falha no aparelho USB: ", and 995 becomes USBAborted.
  for (DWORD code : {2u, 3u}) {
    common::Error e = WinUSBError(code);
    EXPECT_EQ(USBErrorNumber(e).value_or(0), code);
    EXPECT_EQ(e.Text(), "o aparelho não está conectado");
  }
  common::Error busy = WinUSBError(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(USBErrorNumber(busy).value_or(0), usberr::kSharingViolation);
  EXPECT_TRUE(busy.Text().starts_with("falha no aparelho USB: ")) << busy.Text();
  EXPECT_EQ(USBErrorNumber(WinUSBError(ERROR_OPERATION_ABORTED)).value_or(0), usberr::kOperationAborted);
}

}  // namespace
}  // namespace platform
