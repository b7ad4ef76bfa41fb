// Device I/O on the fault-injecting bus.

#include "printer/usb/usb_io.h"

#include <gtest/gtest.h>

#include "printer/status.h"
#include "usb_double.h"
#include "usb_fake_printer.h"

namespace printer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Device paths the fake bus is scripted with; tests pass them both to `ParseUSBDevicePath` and to
// the bus calls.
const std::string kZebra = "\\\\?\\usb#vid_0a5f&pid_0081#ZBR1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
const std::string kOffice = "\\\\?\\usb#vid_04b8&pid_0202#EPS1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

usbtest::DeviceScript Zebra() { return usbtest::ReadyZebra(kZebra); }

// Shortens only the host-query and write limits so the silent and stalled cases finish quickly;
// every other field stays zero and takes its default.
Timing FastUSBIO() {
  Timing t;
  t.usb_host_query_timeout = 200ms;
  t.usb_write_timeout = 300ms;
  return t;
}

// Three buffer-small codes leave one of the four list rounds, while four spend them all.
// Afterwards, code 0x1f is neither success nor buffer-small, so the size call fails and the code
// appears in hex in the message.
TEST(USBIO, ListThatChangesWhileRead) {
  struct Case {
    int changes;
    bool ok;
  } cases[] = {{3, true}, {4, false}};
  for (const auto& c : cases) {
    usbtest::USBDouble bus;
    bus.Plug(Zebra());
    bus.ScriptListCodes(std::deque<uint32_t>(c.changes, platform::kCRBufferSmall));
    auto list = USBDevices(bus).FindUSBPrinters();
    ASSERT_EQ(list.has_value(), c.ok) << c.changes;
    if (c.ok) {
      ASSERT_EQ(list->size(), 1u);
      EXPECT_EQ(list->front().PortName, "USB001");
    } else {
      EXPECT_EQ(list.error().Text(), "a lista de dispositivos mudou durante a leitura");
    }
  }
  usbtest::USBDouble bus;
  bus.ScriptListCodes({0x1f});
  EXPECT_EQ(USBDevices(bus).FindUSBPrinters().error().Text(), "CM_Get_Device_Interface_List_Size falhou (CR=0x1f)");
}

// The cases cover a wrapped numbered error, which is still classified, an unlisted number, and a
// plain error with no number; the last two both give no reason.
TEST(USBIO, ErrorReasons) {
  struct Case {
    common::Error err;
    std::optional<std::string> reason;
  } cases[] = {
      {platform::ErrUSBTimeout, "a impressora USB não aceitou os dados a tempo (sem etiqueta, em pausa ou travada)"},
      {common::Error::Wrap(platform::USBError(1167, "x"), "ctx"), "impressora USB desconectada ou desligada"},
      {platform::USBError(31, "x"), "impressora USB desconectada ou desligada"},
      {platform::USBError(170, "x"), "impressora USB ocupada por outro programa (ou sem permissão de acesso)"},
      {platform::USBError(87, "x"), std::nullopt},
      {common::Error("plain"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyUSBError(c.err), c.reason) << c.err.Text();
}

// A held device fails each open with a retryable code. The expected 4 opens and the 550 ms floor
// follow from the default open tries and pause in `Timing`.
TEST(USBIO, HeldByAnotherProgramIsBusyAfterTheOpenTries) {
  usbtest::USBDouble bus;
  auto d = Zebra();
  d.held = true;
  bus.Plug(d);
  auto start = Clock::now();
  auto st = USBDevices(bus).WriteRawUSB({}, kZebra, "^XA^XZ");
  auto took = Clock::now() - start;
  ASSERT_FALSE(st);
  ASSERT_TRUE(AsNotReady(st.error()));
  EXPECT_EQ(st.error().Text(), "impressora USB ocupada por outro programa (ou sem permissão de acesso)");
  EXPECT_EQ(bus.Opens(kZebra), 4);
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 5s);
}

TEST(USBIO, IdentifiesALabelPrinterAndAsksOnlyLabelPrintersHostQueries) {
  usbtest::USBDouble bus;
  bus.Plug(Zebra());
  usbtest::DeviceScript office;
  office.path = kOffice;
  office.device_id = "MFG:EPSON;CMD:ESCPL2,PCL;MDL:L3250;";
  bus.Plug(office);
  USBDevices devices(bus, FastUSBIO());

  auto z = devices.identifyUSBDevice({}, ParseUSBDevicePath(kZebra));
  ASSERT_FALSE(z.error) << z.error->Text();
  EXPECT_TRUE(z.info.Identified);
  EXPECT_EQ(z.info.Model, "ZD220");  // the device id's model stays whatever ~HI says
  EXPECT_EQ(z.info.DPI, 203);
  EXPECT_EQ(z.info.Firmware, "V84.20.18Z");
  EXPECT_EQ(z.info.LabelLengthDots, 1245);
  EXPECT_EQ(z.info.ThermalTransfer, std::optional<bool>(false));
  // Both host queries reach the label printer, in order; the office printer below receives no
  // bytes at all.
  EXPECT_EQ(bus.Received(kZebra), "~HI~HS");

  auto o = devices.identifyUSBDevice({}, ParseUSBDevicePath(kOffice));
  EXPECT_TRUE(o.info.Identified);
  EXPECT_EQ(o.info.Model, "L3250");
  EXPECT_EQ(bus.Received(kOffice), "");  // an office printer would print the query
}

// With a failing device id and empty host answers, nothing names a maker or model, so the "did not
// answer" error is expected. The raw query must then wait out its whole 300 ms total.
TEST(USBIO, SilentDeviceWithoutDeviceID) {
  usbtest::USBDouble bus;
  auto d = Zebra();
  d.device_id_error = 31;
  d.hi_answer = d.hs_answer = "";
  bus.Plug(d);
  USBDevices devices(bus, FastUSBIO());
  auto got = devices.identifyUSBDevice({}, ParseUSBDevicePath(kZebra));
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.error->Text().starts_with("o aparelho não respondeu à identificação ("));
  EXPECT_FALSE(got.info.Identified);

  auto start = Clock::now();
  auto raw = devices.RawUSBQuery({}, kZebra, "~HS", 300ms, 100ms);
  EXPECT_GE(Clock::now() - start, 290ms);
  EXPECT_FALSE(raw.error);
  EXPECT_EQ(raw.data, "");
}

// The job is 10 bytes long. Failing at byte 0 yields a not-ready error, while failing at byte 4 or
// 6 yields an ordinary error that reports the count.
TEST(USBIO, WriteFaults) {
  struct Case {
    const char* name;
    std::function<void(usbtest::DeviceScript&)> edit;
    bool notReady;
    std::string text;
  } cases[] = {
      {"ok", [](usbtest::DeviceScript&) {}, false, ""},
      {"unplugged before any byte", [](usbtest::DeviceScript& d) { d.unplug_after = 0; }, true,
       "impressora USB desconectada ou desligada"},
      {"stalled before any byte", [](usbtest::DeviceScript& d) { d.stall_after = 0; }, true,
       "a impressora USB não aceitou os dados a tempo (sem etiqueta, em pausa ou travada)"},
      {"unplugged mid-job", [](usbtest::DeviceScript& d) { d.unplug_after = 4; }, false,
       "transmissão USB incompleta: enviados 4/10 bytes (impressora USB desconectada ou desligada)"},
      {"stalled mid-job", [](usbtest::DeviceScript& d) { d.stall_after = 6; }, false,
       "transmissão USB incompleta: enviados 6/10 bytes (a impressora USB não aceitou os dados a tempo (sem etiqueta, "
       "em pausa ou travada))"},
  };
  for (const auto& c : cases) {
    usbtest::USBDouble bus;
    auto d = Zebra();
    c.edit(d);
    bus.Plug(d);
    auto st = USBDevices(bus, FastUSBIO()).WriteRawUSB({}, kZebra, "^XAbadge^Z");
    if (c.text.empty()) {
      EXPECT_TRUE(st) << c.name;
      EXPECT_EQ(bus.Received(kZebra), "^XAbadge^Z");
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Text(), c.text) << c.name;
    EXPECT_EQ(AsNotReady(st.error()) != nullptr, c.notReady) << c.name;
  }
}

// The default write limit is far longer than the test allows; only the stop requested after 200 ms
// can end the stalled write in under 1.5 s.
TEST(USBIO, StopCutsAStalledWriteShort) {
  usbtest::USBDouble bus;
  auto d = Zebra();
  d.stall_after = 2;
  bus.Plug(d);
  Timing t;  // the 20 s write limit
  USBDevices devices(bus, t);
  std::stop_source stop;
  std::jthread cut([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto start = Clock::now();
  auto st = devices.WriteRawUSB(stop.get_token(), kZebra, "^XA^XZ");
  EXPECT_FALSE(st);
  EXPECT_LT(Clock::now() - start, 1500ms);
}

}  // namespace
}  // namespace printer
