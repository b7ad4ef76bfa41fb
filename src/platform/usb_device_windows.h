#pragma once
// An open USB printing-class device on Windows: a handle opened for overlapped I/O, whose
// transfers wait on their own event for at most their time-out (Windows build only).

#include <windows.h>

#include <memory>
#include <string>

#include "platform/usb.h"
#include "platform/usb_open_queue.h"

namespace platform {

// The USB error of a Windows error number, with a Portuguese text.
common::Error WinUSBError(DWORD code);

// Takes `handle` (closed by the device) and this process's hold of `key` in `queue` (released by
// the device); `queue` must outlive it.
std::unique_ptr<USBDevice> NewWindowsUSBDevice(HANDLE handle, std::string key, USBOpenQueue& queue);

}  // namespace platform
