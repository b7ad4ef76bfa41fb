// USB printers on Windows, below the spooler. The present devices are the configuration
// manager's list of interfaces of the USB printing class (cfgmgr32.dll, bound on first use); the
// spooler's USB ports are the USB monitor's registry entries; a device opens for overlapped I/O,
// shared for reading and writing, after this process's other use of it ends.
//
// Plugging and unplugging need nothing of their own here: each listing asks the configuration
// manager afresh (the monitor does so every second), and a list that changed between asking its
// size and reading it answers "buffer too small", which the caller takes as "read it again".

#include <windows.h>
// windows.h maps this name to its own W function; the registry area's keeps its own.
#undef RegGetValue

#include <objbase.h>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/registry.h"
#include "platform/usb.h"
#include "platform/usb_device_windows.h"
#include "platform/usb_open_queue.h"
#include "platform/wide_windows.h"
#include "platform/win_error_windows.h"

namespace platform {
namespace {

// Configuration-manager values the list calls use.
constexpr ULONG kPresentOnly = 0;      // CM_GET_DEVICE_INTERFACE_LIST_PRESENT
constexpr DWORD kCRFailure = 0x13;     // CR_FAILURE: the calls could not be reached
constexpr const char* kPortsKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports";

using ListSizeFn = DWORD(WINAPI*)(PULONG, LPGUID, PWSTR, ULONG);
using ListFn = DWORD(WINAPI*)(LPGUID, PWSTR, PWCHAR, ULONG, ULONG);

// The two list calls, bound once per process; null when the system lacks them.
struct ConfigManager {
  ListSizeFn size = nullptr;
  ListFn list = nullptr;
  GUID printClass{};

  static const ConfigManager& Get() {
    static const ConfigManager cm = Bind();
    return cm;
  }

 private:
  template <class Fn>
  static Fn Proc(HMODULE dll, const char* name) {
    // Through a plain function pointer type, which every function pointer may be cast to.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
  }
  static ConfigManager Bind() {
    ConfigManager cm;
    if (CLSIDFromString(Widen(kUSBPrintClassGUID).c_str(), &cm.printClass) != NOERROR) return cm;
    HMODULE dll = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) return cm;
    cm.size = Proc<ListSizeFn>(dll, "CM_Get_Device_Interface_List_SizeW");
    cm.list = Proc<ListFn>(dll, "CM_Get_Device_Interface_ListW");
    return cm;
  }
};

// The UTF-16 path, or why it has none: it must be valid UTF-8 without a zero character.
common::Result<std::wstring> WidePath(std::string_view path) {
  DWORD code = 0;
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    code = ERROR_INVALID_NAME;
  } else if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), nullptr,
                                 0) <= 0) {
    code = GetLastError();
  }
  if (code != 0) {
    return common::Fail(common::Error::Wrap(USBError(code, ApiError(code, "caminho").Text()),
                                            fmt::format("caminho de dispositivo inválido {}", common::Quote(path))));
  }
  return Widen(path);
}

class WindowsBus final : public USBBus {
 public:
  explicit WindowsBus(USBTiming timing) : timing_(timing) {}

  DeviceList ListSize() override {
    const auto& cm = ConfigManager::Get();
    DeviceList d;
    if (cm.size == nullptr || cm.list == nullptr) {
      d.cr = kCRFailure;
      return d;
    }
    GUID cls = cm.printClass;
    ULONG len = 0;
    d.cr = cm.size(&len, &cls, nullptr, kPresentOnly);
    d.length = len;
    return d;
  }

  DeviceList List(size_t length) override {
    const auto& cm = ConfigManager::Get();
    DeviceList d;
    if (cm.list == nullptr) {
      d.cr = kCRFailure;
      return d;
    }
    if (length == 0) {  // not even room for the final terminator
      d.cr = kCRBufferSmall;
      return d;
    }
    std::wstring buf(length, L'\0');
    GUID cls = cm.printClass;
    d.cr = cm.list(&cls, nullptr, buf.data(), static_cast<ULONG>(std::min<size_t>(length, MAXDWORD)), kPresentOnly);
    if (d.cr != kCRSuccess) return d;
    // Zero-terminated paths up to the empty one; whatever follows it is not the list's.
    size_t at = 0;
    while (at < buf.size() && buf[at] != L'\0') {
      size_t end = buf.find(L'\0', at);
      if (end == std::wstring::npos) end = buf.size();
      d.buffer += Narrow(std::wstring_view(buf).substr(at, end - at));
      d.buffer.push_back('\0');
      at = end + 1;
    }
    d.buffer.push_back('\0');
    d.length = std::min(at + 1, buf.size());
    return d;
  }

  std::map<std::string, std::string> PortNames() override {
    std::map<std::string, std::string> out;
    auto ports = RegSubKeys(Hive::kLocalMachine, kPortsKey);
    if (!ports) return out;
    for (const auto& port : *ports) {
      auto v = RegGetValue(Hive::kLocalMachine, std::string(kPortsKey) + "\\" + port, "Device Path");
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
  USBTiming timing_;
  USBOpenQueue queue_;
};

}  // namespace

std::unique_ptr<USBBus> NewSystemUSB(USBTiming timing) { return std::make_unique<WindowsBus>(timing); }

USBBus& SystemUSB() {
  static WindowsBus* bus = new WindowsBus(USBTiming{});
  return *bus;
}

}  // namespace platform
