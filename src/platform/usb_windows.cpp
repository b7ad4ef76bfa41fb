// USB printers on Windows, below the spooler. The present devices are the present interfaces of
// the USB printing class as the setup calls list them (SetupDiGetClassDevsW,
// SetupDiEnumDeviceInterfaces, SetupDiGetDeviceInterfaceDetailW), given in the configuration
// manager's form: zero-terminated paths ended by an empty one, its size asked first. The spooler's
// USB ports are the USB monitor's registry entries. A device opens for overlapped I/O, shared for
// reading and writing, after this process's other use of it ends.
//
// Plugging and unplugging need nothing of their own here: each listing asks the system afresh (the
// monitor does so every second), and a list that grew between asking its size and reading it
// answers "buffer too small", which the caller takes as "read it again".

#include <windows.h>
// windows.h maps this name to its own W function; the registry area's keeps its own.
#undef RegGetValue

#include <objbase.h>
#include <setupapi.h>

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/registry.h"
#include "platform/usb.h"
#include "platform/usb_device_windows.h"
#include "platform/usb_open_queue.h"
#include "platform/wide_windows.h"

namespace platform {
namespace {

constexpr DWORD kCRFailure = 0x13;  // CR_FAILURE: the system could not list the devices
constexpr const char* kPortsKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports";

const GUID& PrintClass() {
  static const GUID cls = [] {
    GUID g{};
    CLSIDFromString(Widen(kUSBPrintClassGUID).c_str(), &g);
    return g;
  }();
  return cls;
}

// The paths of the present interfaces of the USB printing class, or nothing when the system
// could not list them. A device that goes away during the listing is left out.
std::optional<std::vector<std::wstring>> PresentPaths() {
  GUID cls = PrintClass();
  HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::wstring> paths;
  bool whole = true;
  for (DWORD i = 0;; i++) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &iface)) {
      whole = GetLastError() == ERROR_NO_MORE_ITEMS;
      break;
    }
    DWORD need = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &need, nullptr);
    if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    // Storage aligned for the record, which starts with its size.
    std::vector<DWORD> storage((need + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, need, nullptr, nullptr)) continue;
    if (detail->DevicePath[0] != L'\0') paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  if (!whole) return std::nullopt;
  return paths;
}

// Characters of the list: each path with its terminator, then the final one.
size_t ListLength(const std::vector<std::wstring>& paths) {
  size_t n = 1;
  for (const auto& p : paths) n += p.size() + 1;
  return n;
}

// The UTF-16 path, or why it has none: it must be valid UTF-8 without a zero character.
common::Result<std::wstring> WidePath(std::string_view path) {
  std::optional<common::Error> why;
  if (path.empty()) {
    why = USBError(ERROR_INVALID_NAME, "vazio");
  } else if (path.find('\0') != std::string_view::npos) {
    why = USBError(ERROR_INVALID_NAME, "contém um caractere nulo");
  } else if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), nullptr,
                                 0) <= 0) {
    why = USBError(GetLastError(), "não é UTF-8 válido");
  }
  if (why) return common::FailWrap(*why, fmt::format("caminho de dispositivo inválido {}", common::QuotePath(path)));
  return Widen(path);
}

class WindowsBus final : public USBBus {
 public:
  explicit WindowsBus(USBTiming timing) : timing_(timing) {}

  DeviceList ListSize() override { return Listing(std::nullopt); }
  DeviceList List(size_t length) override { return Listing(length); }

  std::map<std::string, std::string> PortNames() override {
    std::map<std::string, std::string> out;
    auto ports = RegSubKeys(Hive::kLocalMachine, kPortsKey);
    if (!ports) return out;
    for (const auto& port : *ports) {
      auto v = RegGetValue(Hive::kLocalMachine, fmt::format("{}\\{}", kPortsKey, port), "Device Path");
      if (!v || v->isNumber || v->text.empty()) continue;
      out[common::AsciiLower(v->text)] = port;
    }
    return out;
  }

  common::Result<std::unique_ptr<USBDevice>> Open(std::stop_token stop, std::string_view path,
                                                  USBAccess access) override {
    auto wide = WidePath(path);
    if (!wide) return common::Fail(wide.error());
    std::string key = common::AsciiLower(path);
    if (auto busy = queue_.Acquire(stop, key, std::chrono::steady_clock::now() + timing_.open_wait)) {
      return common::Fail(*busy);
    }
    const DWORD rights = access == USBAccess::kWrite ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    HANDLE h = CreateFileW(wide->c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      queue_.Release(key);
      return common::Fail(WinUSBError(err));
    }
    return NewWindowsUSBDevice(h, std::move(key), queue_);
  }

 private:
  // The list's size and, with `room`, the list itself when it fits in that many characters.
  static DeviceList Listing(std::optional<size_t> room) {
    DeviceList d;
    auto paths = PresentPaths();
    if (!paths) {
      d.cr = kCRFailure;
      return d;
    }
    d.length = ListLength(*paths);
    if (!room) return d;
    if (d.length > *room) {  // it grew since its size was asked
      d.cr = kCRBufferSmall;
      return d;
    }
    for (const auto& p : *paths) {
      d.buffer += Narrow(p);
      d.buffer.push_back('\0');
    }
    d.buffer.push_back('\0');
    return d;
  }

  USBTiming timing_;
  USBOpenQueue queue_;
};

}  // namespace

USBBus& SystemUSB() {
  static WindowsBus* bus = new WindowsBus(USBTiming{});
  return *bus;
}

}  // namespace platform
