#pragma once
// USB printing-class devices, at the level of the system's device calls: the list of present
// device-interface paths (which may change between asking its size and reading it), the spooler's
// USB port names, and an open device with timed writes, reads and control requests.
//
// Errors keep the Windows error numbers (`USBErrorCode`), so the callers' classification of
// failures is the same on every system. A time-out is `ErrUSBTimeout`; a wait cut short by a stop
// request is error 995 (operation aborted).
//
// `LinuxUSB()` is the Linux implementation: /sys/class/usbmisc/lpN and /dev/usb/lpN,
// both read below $QUILLORA_SIM_ROOT when it is set. On Windows `SystemUSB()` lists the present
// interfaces of the USB printing class through the setup calls, reads the spooler's USB ports from
// the registry, and does overlapped I/O on the device. Tests may pass their own `USBBus`.
//
// Thread-safety: a `USBBus` may be used from any thread; a `USBDevice` by one thread at a time.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"

namespace platform {

// The USB printing device-interface class.
inline constexpr const char* kUSBPrintClassGUID = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

// The time-out of a device wait; compared by identity.
inline const common::Error ErrUSBTimeout{"tempo esgotado na comunicação USB"};
// An open that waited its limit for this process's other use of the device; compared by identity.
inline const common::Error ErrUSBInUse{"o aparelho USB está em uso por outra tarefa deste agente"};

struct USBTiming {
  // How long an open waits for this process's other use of the same device (a print job may hold
  // it for its whole write time-out): a status check answers "busy" instead of waiting it out.
  std::chrono::milliseconds open_wait = std::chrono::seconds(3);
};

// Windows error numbers the USB calls report.
namespace usberr {
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kBusy = 170;
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kDeviceNotConnected = 1167;
}  // namespace usberr

// The payload of a failed USB call: its Windows error number.
struct USBErrorCode {
  uint32_t code = 0;
};
// An error with that number and text.
common::Error USBError(uint32_t code, std::string text);
// The error of a device wait cut short by a stop request (995).
common::Error USBAborted();
// The error number along the chain, or nothing.
std::optional<uint32_t> USBErrorNumber(const common::Error& err);

// Result codes of the device list, with the configuration manager's values.
inline constexpr uint32_t kCRSuccess = 0;
inline constexpr uint32_t kCRBufferSmall = 26;

// One answer of the device list calls.
struct DeviceList {
  uint32_t cr = kCRSuccess;
  size_t length = 0;   // size call: characters needed, the final terminator included
  std::string buffer;  // list call: zero-terminated paths, then an empty one
};

// How a device is opened.
enum class USBAccess { kReadWrite, kWrite };

// The outcome of one timed transfer: the bytes moved, and the error that ended it, if any (a
// time-out or a fault after part of the data moved still reports that part).
struct USBTransfer {
  size_t count = 0;
  std::optional<common::Error> error;
};

// Control requests, with the USB printing class's codes.
inline constexpr uint32_t kIoctlGetDeviceID = 0x220034;  // IEEE 1284 device id
inline constexpr uint32_t kIoctlGetPortStatus = 0x220030;  // printer-port status byte

class USBDevice {
 public:
  virtual ~USBDevice() = default;
  // Writes `data`, waiting at most `timeout` (and not past a stop request).
  virtual USBTransfer Write(std::stop_token stop, std::string_view data, std::chrono::milliseconds timeout) = 0;
  // Reads what the device has sent, up to `len` bytes; a count of 0 without error means nothing
  // came yet. Waits at most `timeout` for the first byte.
  virtual USBTransfer Read(std::stop_token stop, char* buf, size_t len, std::chrono::milliseconds timeout) = 0;
  // A control request without input; its answer goes to `out`. The driver bounds it; it may not
  // be cut short.
  virtual USBTransfer Control(uint32_t code, char* out, size_t len, std::chrono::milliseconds timeout) = 0;
};

class USBBus {
 public:
  virtual ~USBBus() = default;
  // The size of the list of present USB printing-class device paths.
  virtual DeviceList ListSize() = 0;
  // The list itself into a buffer of `length` characters; `kCRBufferSmall` when it grew since.
  virtual DeviceList List(size_t length) = 0;
  // The spooler's USB ports: device path in lower case -> port name (USB001...). Failures give a
  // smaller map.
  virtual std::map<std::string, std::string> PortNames() = 0;
  // Opens a device by its path. Opens by this process queue behind each other, for at most the
  // bus's open wait (then `ErrUSBInUse`; a stop request ends the wait with error 995); another
  // program holding it gives a busy or sharing error.
  virtual common::Result<std::unique_ptr<USBDevice>> Open(std::stop_token stop, std::string_view path,
                                                          USBAccess access) = 0;
};

// The devices of this machine; lives for the whole process. On Linux: `LinuxUSB()`.
USBBus& SystemUSB();
// The devices of this machine (below $QUILLORA_SIM_ROOT when set); lives for the whole process.
USBBus& LinuxUSB();
// The same over the tree below `root` ("" or "/" for the real one).
std::unique_ptr<USBBus> NewLinuxUSB(std::string root, USBTiming timing = {});

}  // namespace platform
