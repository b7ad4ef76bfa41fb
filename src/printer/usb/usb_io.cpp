/*
 * Implements `USBDevices`: it lists the printer interfaces on the bus, opens a device with
 * retries, and runs the exchanges that work on an open device (identification, status, raw query,
 * job write). Each exchange opens its device through `OpenRetry`, works on the returned handle,
 * and the `unique_ptr` closes it on return. A host query writes a command, then reads in chunks
 * until a completeness test on the accumulated answer passes or its deadline runs out.
 * `classifyUSBError` turns bus errors into operator reasons, and `WriteRawUSB` uses these to
 * separate not-ready failures (nothing sent) from spent attempts (some bytes sent).
 */
#include "printer/usb/usb_io.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "common/text.h"
#include "common/wake.h"
#include "printer/host_status.h"
#include "printer/status.h"

namespace printer {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A buffer-too-small result from either the size call or the list call spends one round. The list
// test shows this: three changes in a row still succeed, four fail.
constexpr int kListTries = 4;
constexpr size_t kHostQueryChunk = 512;
constexpr size_t kRawChunk = 1024;
// The control request fills at most this many bytes, and only the first `r.count` of them are
// parsed.
constexpr size_t kDeviceIDSize = 1024;

bool OneOf(uint32_t code, std::initializer_list<uint32_t> set) {
  return std::find(set.begin(), set.end(), code) != set.end();
}

// Only errors that carry a USB error number in this set are retried by `OpenRetry`. It is the same
// set `classifyUSBError` reports as held by another program. Errors with no number end the open at
// once.
bool Retryable(const common::Error& err) {
  auto code = platform::USBErrorNumber(err);
  return code && OneOf(*code, {5, 32, 33, 170});
}

// The ~HI answer counts as complete once a 0x03 byte has arrived anywhere in the data read so far.
bool hiComplete(std::string_view s) { return s.find('\x03') != std::string_view::npos; }
// Needs at least three newlines. For example, "a\nb\nc\n" is complete, while the first two lines
// of that answer are not.
bool hsComplete(std::string_view s) { return std::count(s.begin(), s.end(), '\n') > 2; }

// Clamped at zero, so a deadline that has already passed gives a zero wait rather than a negative
// one.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

common::Result<IEEE1284> get1284(platform::USBDevice& dev, const Timing& t) {
  std::string buf(kDeviceIDSize, '\0');
  auto r = dev.Control(platform::kIoctlGetDeviceID, buf.data(), buf.size(), t.usb_device_id_timeout);
  if (r.error) return common::Fail(*r.error);
  // A zero-length reply is a failure, so `ParseIEEE1284` never sees an empty id.
  if (r.count == 0) return common::Fail("o aparelho não informou o Device ID IEEE 1284");
  return ParseIEEE1284(std::string_view(buf.data(), r.count));
}

common::Result<LPTStatus> getLPTStatus(platform::USBDevice& dev, const Timing& t) {
  char b = 0;
  auto r = dev.Control(platform::kIoctlGetPortStatus, &b, 1, t.usb_port_status_timeout);
  if (r.error) return common::Fail(*r.error);
  // One status byte is expected; a read of zero bytes is reported as an error rather than as an
  // all-zero status.
  if (r.count == 0) return common::Fail("status de porta vazio");
  return LPTStatus::From(static_cast<uint8_t>(b));
}

}  // namespace

// The sentinel errors (in use, timeout) are checked before the numeric code. `common::Is` and
// `USBErrorNumber` see through wrapping, as the test with a wrapped numbered error shows. Unknown
// numbers and plain errors give nullopt, so callers use their own wrapped text instead.
std::optional<std::string> classifyUSBError(const common::Error& err) {
  if (common::Is(err, platform::ErrUSBInUse)) return "impressora USB ocupada (imprimindo ou respondendo a outra consulta)";
  if (common::Is(err, platform::ErrUSBTimeout)) {
    return "a impressora USB não aceitou os dados a tempo (sem etiqueta, em pausa ou travada)";
  }
  auto code = platform::USBErrorNumber(err);
  if (!code) return std::nullopt;
  if (OneOf(*code, {2, 3, 6, 20, 21, 31, 55, 433, 995, 1167, 1617})) return "impressora USB desconectada ou desligada";
  if (OneOf(*code, {5, 32, 33, 170})) return "impressora USB ocupada por outro programa (ou sem permissão de acesso)";
  return std::nullopt;
}

bool SpeaksHostQueries(const USBPrinterInfo& u) {
  if (u.IsZebra) return true;
  // Each command entry is trimmed and compared ignoring ASCII case, so " zpl " also counts.
  return std::any_of(u.Commands.begin(), u.Commands.end(),
                     [](const std::string& c) { return common::EqualFoldAscii(common::TrimSpace(c), "ZPL"); });
}

// Timing is normalized once here, so every exchange below reads fields that already hold their
// defaults.
USBDevices::USBDevices(platform::USBBus& bus, const Timing& timing) : bus_(bus), timing_(timing.Normalized()) {}

common::Result<std::vector<USBPrinterInfo>> USBDevices::FindUSBPrinters() const {
  std::optional<std::string> buffer;
  for (int i = 0; i < kListTries && !buffer; i++) {
    auto size = bus_.ListSize();
    if (size.cr == platform::kCRBufferSmall) continue;
    if (size.cr != platform::kCRSuccess) return common::Failf("CM_Get_Device_Interface_List_Size falhou (CR={:#x})", size.cr);
    // A reported length below 2 is taken as an empty list, not as an error.
    if (size.length < 2) return std::vector<USBPrinterInfo>{};
    auto list = bus_.List(size.length);
    // The list can grow between the size call and this call; a buffer-small result restarts the
    // whole round, including a new size call.
    if (list.cr == platform::kCRBufferSmall) continue;
    if (list.cr != platform::kCRSuccess) return common::Failf("CM_Get_Device_Interface_List falhou (CR={:#x})", list.cr);
    buffer = std::move(list.buffer);
  }
  if (!buffer) return common::Fail("a lista de dispositivos mudou durante a leitura");

  auto ports = bus_.PortNames();
  std::vector<USBPrinterInfo> out;
  std::set<std::string> seen;
  for (const auto& path : common::Split(*buffer, std::string_view("\0", 1))) {
    // Empty pieces from the NUL separators are skipped. Paths are compared lowercased, so two that
    // differ only in case yield one device.
    if (path.empty() || !seen.insert(common::AsciiLower(path)).second) continue;
    USBPrinterInfo u = ParseUSBDevicePath(path);
    if (auto p = ports.find(u.ID); p != ports.end()) u.PortName = p->second;
    out.push_back(std::move(u));
  }
  // Sorting by ID keeps the output order stable however the bus orders its list.
  std::sort(out.begin(), out.end(), [](const USBPrinterInfo& a, const USBPrinterInfo& b) { return a.ID < b.ID; });
  return out;
}

// Tries up to `usb_open_tries` opens. A non-retryable error stops at once, and so does a stop
// during the pause; both return the last error seen.
common::Result<std::unique_ptr<platform::USBDevice>> USBDevices::OpenRetry(std::stop_token stop, std::string_view path,
                                                                           platform::USBAccess access) const {
  common::Error last("");
  for (int i = 0; i < timing_.usb_open_tries; i++) {
    auto dev = bus_.Open(stop, path, access);
    if (dev) return dev;
    last = dev.error();
    if (!Retryable(last)) break;
    if (!common::SleepFor(stop, timing_.usb_open_pause)) break;
  }
  return common::Fail(last);
}

RawAnswer USBDevices::HostQuery(std::stop_token stop, platform::USBDevice& dev, std::string_view cmd,
                                bool (*complete)(std::string_view)) const {
  // The deadline is taken before the write, so the reads only get what the write left of
  // `usb_host_query_timeout`.
  const auto deadline = Clock::now() + timing_.usb_host_query_timeout;
  RawAnswer a;
  if (auto w = dev.Write(stop, cmd, timing_.usb_host_query_timeout); w.error) {
    a.error = w.error;
    return a;
  }
  char buf[kHostQueryChunk];
  while (Clock::now() < deadline) {
    auto r = dev.Read(stop, buf, sizeof buf, Left(deadline));
    // Bytes are appended before the error check, so data that arrives together with an error still
    // counts toward completion.
    a.data.append(buf, r.count);
    if (complete(a.data)) return a;
    if (r.error) {
      // A read timeout ends the loop quietly; whatever partial answer was collected goes to the
      // caller's parser.
      if (common::Is(*r.error, platform::ErrUSBTimeout)) break;
      a.error = r.error;
      return a;
    }
    if (r.count == 0 && !common::SleepFor(stop, timing_.usb_read_pause)) break;
  }
  // Only a query that collected nothing at all is reported as a timeout.
  if (a.data.empty()) a.error = platform::ErrUSBTimeout;
  return a;
}

// A failed open gives a classified reason with `answered` false. Otherwise the device id fills
// maker, commands, model and DPI. For label printers, ~HI fills model and DPI only where these are
// still empty, while firmware always comes from ~HI. ~HS adds label length and ribbon mode when
// its status is known.
USBIdentification USBDevices::identifyUSBDevice(std::stop_token stop, USBPrinterInfo info) const {
  auto dev = OpenRetry(stop, info.DevicePath, platform::USBAccess::kReadWrite);
  if (!dev) {
    auto reason = classifyUSBError(dev.error());
    return {std::move(info), reason ? common::Error(*reason) : common::Error::Wrap(dev.error(), "não foi possível abrir o aparelho"), false};
  }
  auto id = get1284(**dev, timing_);
  if (id) {
    info.IEEE1284 = id->Raw;
    info.Manufacturer = id->Manufacturer;
    info.Commands = id->Commands;
    // `NormalizeModel` returns the model name and a DPI together; both are replaced as a pair.
    if (!id->Model.empty()) std::tie(info.Model, info.DPI) = NormalizeModel(id->Model);
  }
  if (SpeaksHostQueries(info)) {
    auto hi = HostQuery(stop, **dev, "~HI", hiComplete);
    if (auto parsed = ParseHostIdentification(hi.data)) {
      if (info.Model.empty()) info.Model = parsed->Model;
      if (info.DPI == 0) info.DPI = parsed->DPI;
      info.Firmware = parsed->Firmware;
    }
    auto hs = HostQuery(stop, **dev, kHostStatusQuery, hsComplete);
    if (Status st = ParseHostStatus(hs.data); st.known) {
      info.LabelLengthDots = st.label_length_dots;
      info.ThermalTransfer = st.thermal_transfer;
    }
  }
  // A maker alone is enough to count as identified; a clear note from an earlier attempt is
  // cleared.
  info.Identified = !info.Model.empty() || !info.Manufacturer.empty();
  if (info.Identified) {
    info.IdentifyNote.clear();
    return {std::move(info), std::nullopt, true};
  }
  // The device id failed and the host queries supplied neither model nor maker, so the device
  // could not be asked; the id error is kept as the cause.
  if (!id) return {std::move(info), common::Error::WithCause(fmt::format("o aparelho não respondeu à identificação ({})", id.error().Text()), id.error()), false};
  return {std::move(info), common::Error("o aparelho não informou o modelo"), true};
}

common::Result<UsbStatusReport> USBDevices::queryUSBStatus(std::stop_token stop, std::string_view path, bool tryHS) const {
  auto dev = OpenRetry(stop, path, platform::USBAccess::kReadWrite);
  if (!dev) return common::Fail(dev.error());
  UsbStatusReport rep;
  // A failed port-status request leaves `LPT` empty instead of failing the report; the Linux test
  // relies on this with a node that refuses the request.
  if (auto lpt = getLPTStatus(**dev, timing_)) rep.LPT = *lpt;
  if (tryHS) {
    auto hs = HostQuery(stop, **dev, kHostStatusQuery, hsComplete);
    if (hs.error) {
      rep.HSErr = hs.error;
    } else {
      rep.Hardware = ParseHostStatus(hs.data);
    }
  }
  return rep;
}

// The `total` deadline starts after the write. Before the first byte, each read may wait for all
// that remains; after it, each wait is capped at `idle`. In the test, a silent device with total
// 300 ms and idle 100 ms runs about 300 ms and returns no error with empty data. Unlike
// `HostQuery`, an empty answer is not an error here.
RawAnswer USBDevices::RawUSBQuery(std::stop_token stop, std::string_view path, std::string_view cmd,
                                  std::chrono::milliseconds total, std::chrono::milliseconds idle) const {
  RawAnswer a;
  auto dev = OpenRetry(stop, path, platform::USBAccess::kReadWrite);
  if (!dev) {
    a.error = dev.error();
    return a;
  }
  if (auto w = (*dev)->Write(stop, cmd, timing_.usb_raw_write_timeout); w.error) {
    a.error = w.error;
    return a;
  }
  const auto deadline = Clock::now() + total;
  char buf[kRawChunk];
  while (Clock::now() < deadline) {
    auto wait = Left(deadline);
    if (!a.data.empty()) wait = std::min(wait, idle);
    auto r = (*dev)->Read(stop, buf, sizeof buf, wait);
    a.data.append(buf, r.count);
    if (r.error) {
      // A timeout ends the exchange normally; this is how an idle gap after data finishes the
      // answer.
      if (!common::Is(*r.error, platform::ErrUSBTimeout)) a.error = r.error;
      return a;
    }
    if (r.count == 0 && !common::SleepFor(stop, timing_.usb_read_pause)) break;
  }
  return a;
}

common::Status USBDevices::WriteRawUSB(std::stop_token stop, std::string_view devicePath, std::string_view data) const {
  // Write-only access is enough for a job; the query paths open read-write.
  auto dev = OpenRetry(stop, devicePath, platform::USBAccess::kWrite);
  if (!dev) {
    if (auto reason = classifyUSBError(dev.error())) return common::Fail(NotReadyError(*reason));
    return common::FailWrap(dev.error(), "falha ao abrir a impressora USB");
  }
  auto w = (*dev)->Write(stop, data, timing_.usb_write_timeout);
  // Nothing reached the device, so the job can be held as not ready and sent again.
  if (w.error && w.count == 0) {
    if (auto reason = classifyUSBError(*w.error)) return common::Fail(NotReadyError(*reason));
    return common::FailWrap(*w.error, "falha ao transmitir dados para a impressora USB");
  }
  if (w.error) {
    // Part of the job reached the printer: holding it as not ready would send it again and again.
    std::string reason = classifyUSBError(*w.error).value_or(w.error->Text());
    return common::Fail(common::Error::WithCause(
        fmt::format("transmissão USB incompleta: enviados {}/{} bytes ({})", w.count, data.size(), reason), *w.error));
  }
  // A short count with no error is also an ordinary failure. For example, 6 of 10 bytes gives
  // "enviados 6/10 bytes".
  if (w.count < data.size()) return common::Failf("transmissão USB incompleta: enviados {}/{} bytes", w.count, data.size());
  return {};
}

// Uses the default bus and a zero `Timing`, which normalization fills with defaults.
common::Result<std::vector<USBPrinterInfo>> FindUSBPrinters() { return USBDevices().FindUSBPrinters(); }

}  // namespace printer
