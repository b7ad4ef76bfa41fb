// Transfers with a USB printer under hard time-outs. Each one starts as overlapped I/O with an
// event of its own; when it is still pending at its time-out, or a stop request comes, it is
// cancelled (CancelIoEx) and waited for, so the buffer and the record are never in use after the
// call returns, and the bytes moved until then are still reported.
//
// A stop request is watched between slices of the wait rather than through a stop callback: a
// callback's destruction can wait for a `request_stop` on another thread, and that wait is not
// reliable with this compiler's threads.

#include "platform/usb_device_windows.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "common/stop_wait.h"
#include "platform/win_error_windows.h"

namespace platform {
namespace {

using Start = std::function<BOOL(OVERLAPPED*)>;

struct EventCloser {
  HANDLE event;
  ~EventCloser() { CloseHandle(event); }
};

DWORD Millis(std::chrono::nanoseconds d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<DWORD>(std::clamp<int64_t>(ms, 1, INFINITE - 1));
}

// Cancels the pending operation and waits for it to end; the bytes it moved.
size_t CancelAndCollect(HANDLE h, OVERLAPPED& ov) {
  CancelIoEx(h, &ov);
  DWORD n = 0;
  GetOverlappedResult(h, &ov, &n, TRUE);
  return n;
}

USBTransfer OverlappedIO(HANDLE h, std::stop_token stop, std::chrono::milliseconds timeout, const Start& start) {
  USBTransfer t;
  if (stop.stop_requested()) {
    t.error = USBAborted();
    return t;
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    t.error = WinUSBError(GetLastError());
    return t;
  }
  EventCloser closer{event};
  OVERLAPPED ov{};
  ov.hEvent = event;
  if (!start(&ov)) {
    DWORD err = GetLastError();
    if (err != ERROR_IO_PENDING) {
      t.error = WinUSBError(err);
      return t;
    }
  }
  // The time-out counts in whole milliseconds, at least one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Millis(timeout));
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    DWORD r = WaitForSingleObject(event, Millis(std::min<std::chrono::nanoseconds>(left, common::StopWaitTiming::kRecheck)));
    if (r == WAIT_OBJECT_0) break;
    if (r != WAIT_TIMEOUT) {
      DWORD err = GetLastError();
      t.count = CancelAndCollect(h, ov);
      t.error = WinUSBError(err);
      return t;
    }
    if (stop.stop_requested()) {
      t.count = CancelAndCollect(h, ov);
      t.error = USBAborted();
      return t;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      t.count = CancelAndCollect(h, ov);
      t.error = ErrUSBTimeout;
      return t;
    }
  }
  DWORD n = 0;
  if (!GetOverlappedResult(h, &ov, &n, FALSE)) t.error = WinUSBError(GetLastError());
  t.count = n;
  return t;
}

DWORD Len(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, MAXDWORD)); }

class WindowsDevice final : public USBDevice {
 public:
  WindowsDevice(HANDLE h, std::string key, USBOpenQueue& queue) : h_(h), key_(std::move(key)), queue_(queue) {}
  ~WindowsDevice() override {
    CloseHandle(h_);
    queue_.Release(key_);
  }

  USBTransfer Write(std::stop_token stop, std::string_view data, std::chrono::milliseconds timeout) override {
    return OverlappedIO(h_, stop, timeout,
                        [&](OVERLAPPED* ov) { return WriteFile(h_, data.data(), Len(data.size()), nullptr, ov); });
  }

  USBTransfer Read(std::stop_token stop, char* buf, size_t len, std::chrono::milliseconds timeout) override {
    return OverlappedIO(h_, stop, timeout, [&](OVERLAPPED* ov) { return ReadFile(h_, buf, Len(len), nullptr, ov); });
  }

  USBTransfer Control(uint32_t code, char* out, size_t len, std::chrono::milliseconds timeout) override {
    return OverlappedIO(h_, {}, timeout, [&](OVERLAPPED* ov) {
      return DeviceIoControl(h_, code, nullptr, 0, out, Len(len), nullptr, ov);
    });
  }

 private:
  HANDLE h_;
  std::string key_;
  USBOpenQueue& queue_;
};

}  // namespace

common::Error WinUSBError(DWORD code) {
  if (code == usberr::kOperationAborted) return USBAborted();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return USBError(code, "o aparelho não está conectado");
  }
  return USBError(code, ApiError(code, "falha no aparelho USB").Text());
}

std::unique_ptr<USBDevice> NewWindowsUSBDevice(HANDLE handle, std::string key, USBOpenQueue& queue) {
  return std::make_unique<WindowsDevice>(handle, std::move(key), queue);
}

}  // namespace platform
