// USB printers through the kernel's usblp driver: /sys/class/usbmisc/lpN describes each device
// (`device` links to the printer interface, which holds ieee1284_id; its parent holds idVendor,
// idProduct and serial) and /dev/usb/lpN carries the data. Each node gets a Windows-shaped
// device-interface path so printer targets written on either system work unchanged, and port name
// USB%03d of N+1 (lp0 is USB001).
//
// The driver lets one program open a node at a time, so this process's own opens of one node wait
// for each other (`USBOpenQueue`) instead of failing as busy.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "common/env.h"
#include "common/text.h"
#include "platform/usb.h"
#include "platform/usb_open_queue.h"

namespace platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every device wait is cut into slices this long, so a stop request is seen promptly.
constexpr auto kSlice = 50ms;

// The driver's requests (its header is the kernel's, not a user one).
constexpr unsigned long kLPGetStatus = 0x060b;
constexpr unsigned long IoctlGetDeviceID(size_t len) {
  return (2UL << 30) | ((len & 0x3fff) << 16) | ('P' << 8) | 1;
}

uint32_t WindowsCode(int err) {
  switch (err) {
    case ENOENT: return usberr::kFileNotFound;
    case ENODEV:
    case ENXIO: return usberr::kDeviceNotConnected;
    case EIO:
    case EPROTO:
    case ESHUTDOWN:
    case EPIPE: return usberr::kGenFailure;
    case EBUSY: return usberr::kBusy;
    case EACCES:
    case EPERM: return usberr::kAccessDenied;
    case ECANCELED: return usberr::kOperationAborted;
    case ENOTTY:
    case EINVAL: return usberr::kInvalidFunction;
    default: return 0;
  }
}

common::Error ErrnoUSB(int err) { return USBError(WindowsCode(err), common::ErrnoError(err).Text()); }

std::string ReadAttr(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A device text made safe for a path field: trimmed, no "#" (the field separator), no control
// characters or blanks.
std::string PathField(std::string_view s) {
  std::string out;
  for (char c : common::TrimSpace(s)) {
    if (c == '#' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) continue;
    out.push_back(c);
  }
  return out;
}

struct Node {
  int minor = 0;
  std::string path;    // the device-interface path
  fs::path dev;        // /dev/usb/lpN below the root
  fs::path interface;  // the sysfs interface folder (ieee1284_id)
};

class LinuxDevice : public USBDevice {
 public:
  LinuxDevice(int fd, Node node, USBOpenQueue& locks) : fd_(fd), node_(std::move(node)), locks_(locks) {}
  ~LinuxDevice() override {
    ::close(fd_);
    locks_.Release(node_.dev.string());
  }

  USBTransfer Write(std::stop_token stop, std::string_view data, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    USBTransfer t;
    while (t.count < data.size()) {
      ssize_t n = ::write(fd_, data.data() + t.count, data.size() - t.count);
      if (n > 0) {
        t.count += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        t.error = ErrnoUSB(errno);
        return t;
      }
      if (auto err = WaitReady(stop, POLLOUT, deadline)) {
        t.error = std::move(err);
        return t;
      }
    }
    return t;
  }

  USBTransfer Read(std::stop_token stop, char* buf, size_t len, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    USBTransfer t;
    for (;;) {
      ssize_t n = ::read(fd_, buf, len);
      if (n > 0) {
        t.count = static_cast<size_t>(n);
        return t;
      }
      if (n == 0) return t;  // the driver has nothing for us now
      if (errno != EAGAIN && errno != EINTR) {
        t.error = ErrnoUSB(errno);
        return t;
      }
      if (auto err = WaitReady(stop, POLLIN, deadline)) {
        t.error = std::move(err);
        return t;
      }
    }
  }

  USBTransfer Control(uint32_t code, char* out, size_t len, std::chrono::milliseconds) override {
    USBTransfer t;
    if (code == kIoctlGetDeviceID) {
      std::vector<char> buf(std::max<size_t>(len, 2), 0);
      if (::ioctl(fd_, IoctlGetDeviceID(buf.size()), buf.data()) == 0) {
        // The answer starts with its own length (two bytes, big-endian), which counts itself.
        size_t n = (static_cast<unsigned char>(buf[0]) << 8) | static_cast<unsigned char>(buf[1]);
        n = std::min(n, len);
        std::memcpy(out, buf.data(), n);
        t.count = n;
        return t;
      }
      if (errno != ENOTTY && errno != EINVAL) {
        t.error = ErrnoUSB(errno);
        return t;
      }
      // A node that refuses the request: the id the driver read when the device was plugged in.
      std::string id = ReadAttr(node_.interface / "ieee1284_id");
      while (!id.empty() && (id.back() == '\n' || id.back() == '\0')) id.pop_back();
      t.count = std::min(id.size(), len);
      std::memcpy(out, id.data(), t.count);
      return t;
    }
    if (code == kIoctlGetPortStatus) {
      int status = 0;
      if (::ioctl(fd_, kLPGetStatus, &status) != 0) {
        t.error = ErrnoUSB(errno);
        return t;
      }
      if (len > 0) {
        out[0] = static_cast<char>(status & 0xff);
        t.count = 1;
      }
      return t;
    }
    t.error = USBError(usberr::kInvalidFunction, fmt::format("pedido de controle desconhecido {:#x}", code));
    return t;
  }

 private:
  // Waits until the descriptor is ready for `events`; the error that ended the wait, if any.
  std::optional<common::Error> WaitReady(std::stop_token stop, short events,
                                         std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (stop.stop_requested()) return USBAborted();
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0ms) return ErrUSBTimeout;
      auto slice = std::min<std::chrono::nanoseconds>(left, kSlice);
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(
                                1, std::chrono::ceil<std::chrono::milliseconds>(slice).count())));
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrnoUSB(errno);
      }
      if (r == 0) continue;
      if ((p.revents & (POLLERR | POLLNVAL)) || ((p.revents & POLLHUP) && !(p.revents & events))) {
        return USBError(usberr::kGenFailure, "o aparelho deixou de responder (desconectado)");
      }
      return std::nullopt;
    }
  }

  int fd_;
  Node node_;
  USBOpenQueue& locks_;
};

class LinuxBus : public USBBus {
 public:
  LinuxBus(std::string root, USBTiming timing) : root_(root.empty() ? "/" : std::move(root)), timing_(timing) {}

  DeviceList ListSize() override {
    DeviceList d;
    d.length = Buffer().size();
    return d;
  }

  DeviceList List(size_t length) override {
    DeviceList d;
    d.buffer = Buffer();
    d.length = d.buffer.size();
    if (d.buffer.size() > length) {
      d.cr = kCRBufferSmall;
      d.buffer.clear();
    }
    return d;
  }

  std::map<std::string, std::string> PortNames() override {
    std::map<std::string, std::string> out;
    for (const auto& n : Nodes()) out[common::AsciiLower(n.path)] = fmt::format("USB{:03d}", n.minor + 1);
    return out;
  }

  common::Result<std::unique_ptr<USBDevice>> Open(std::stop_token stop, std::string_view path,
                                                  USBAccess access) override {
    const std::string want = common::AsciiLower(path);
    for (auto& n : Nodes()) {
      if (common::AsciiLower(n.path) != want) continue;
      const std::string key = n.dev.string();
      if (auto busy = locks_.Acquire(stop, key, std::chrono::steady_clock::now() + timing_.open_wait))
        return common::Fail(*busy);
      int flags = (access == USBAccess::kWrite ? O_WRONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
      int fd = ::open(key.c_str(), flags);
      if (fd < 0) {
        int err = errno;
        locks_.Release(key);
        return common::Fail(ErrnoUSB(err));
      }
      return std::unique_ptr<USBDevice>(new LinuxDevice(fd, std::move(n), locks_));
    }
    return common::Fail(USBError(usberr::kFileNotFound, "o aparelho não está conectado"));
  }

 private:
  std::vector<Node> Nodes() {
    std::vector<Node> out;
    std::error_code ec;
    const fs::path cls = root_ / "sys/class/usbmisc";
    for (const auto& e : fs::directory_iterator(cls, ec)) {
      const std::string name = e.path().filename().string();
      if (name.size() < 3 || name.rfind("lp", 0) != 0) continue;
      int minor = -1;
      try {
        size_t used = 0;
        minor = std::stoi(name.substr(2), &used);
        if (used != name.size() - 2 || minor < 0) continue;
      } catch (...) {
        continue;
      }
      std::error_code ec2;
      fs::path iface = fs::canonical(e.path() / "device", ec2);
      if (ec2) continue;
      fs::path usbdev = iface.parent_path();
      std::string vid = common::AsciiLower(PathField(ReadAttr(usbdev / "idVendor")));
      std::string pid = common::AsciiLower(PathField(ReadAttr(usbdev / "idProduct")));
      std::string serial = PathField(ReadAttr(usbdev / "serial"));
      if (serial.empty()) serial = PathField(usbdev.filename().string());
      Node n;
      n.minor = minor;
      n.path = fmt::format("\\\\?\\usb#vid_{}&pid_{}#{}#{}", vid, pid, serial, kUSBPrintClassGUID);
      n.dev = root_ / "dev/usb" / name;
      n.interface = iface;
      out.push_back(std::move(n));
    }
    std::sort(out.begin(), out.end(), [](const Node& a, const Node& b) { return a.minor < b.minor; });
    return out;
  }

  std::string Buffer() {
    std::string buf;
    for (const auto& n : Nodes()) {
      buf += n.path;
      buf.push_back('\0');
    }
    buf.push_back('\0');
    return buf;
  }

  fs::path root_;
  USBTiming timing_;
  USBOpenQueue locks_;
};

}  // namespace

std::unique_ptr<USBBus> NewLinuxUSB(std::string root, USBTiming timing) {
  return std::make_unique<LinuxBus>(std::move(root), timing);
}

USBBus& LinuxUSB() {
  static LinuxBus bus(common::EnvOr("QUILLORA_SIM_ROOT", ""), USBTiming{});
  return bus;
}

USBBus& SystemUSB() { return LinuxUSB(); }

}  // namespace platform
