// The Linux USB code on a temporary driver tree, with the fake printer's pseudo-terminal as the
// device node. (Real usblp nodes need a USB host; their requests are covered by the node-refusal
// path here.)

#include <gtest/gtest.h>

#include <future>

#include "platform/usb.h"
#include "printer/host_status.h"
#include "printer/usb/usb_io.h"
#include "support/process.h"
#include "usb_fake_printer.h"

namespace printer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LinuxUSBTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  std::unique_ptr<platform::USBBus> bus_ = platform::NewLinuxUSB(dir_.path());
};

TEST_F(LinuxUSBTest, ListsTheDriverEntriesWithWindowsShapedPaths) {
  usbtest::FakeUSBPrinter zebra(dir_.path());
  usbtest::FakeUSBPrinterOptions other;
  other.minor = 2;
  other.vid = "04B8";
  other.pid = "0202";
  other.serial = "";  // no serial attribute: the device's own folder name stands in
  usbtest::FakeUSBPrinter office(dir_.path(), other);

  auto list = USBDevices(*bus_).FindUSBPrinters();
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  const auto& o = (*list)[0];  // sorted by ID: vid_04b8 before vid_0a5f
  const auto& z = (*list)[1];
  EXPECT_EQ(z.DevicePath, "\\\\?\\usb#vid_0a5f&pid_0081#ZBR123#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
  EXPECT_TRUE(z.IsZebra);
  EXPECT_EQ(z.SerialNumber, "ZBR123");
  EXPECT_EQ(z.PortName, "USB001");
  EXPECT_EQ(o.VID, "04b8");
  EXPECT_EQ(o.SerialNumber, "1-3");
  EXPECT_EQ(o.PortName, "USB003");
}

TEST_F(LinuxUSBTest, IdentifiesPrintsAndQueriesThroughTheNode) {
  usbtest::FakeUSBPrinter fake(dir_.path());
  USBDevices devices(*bus_);
  auto list = devices.FindUSBPrinters();
  ASSERT_TRUE(list && list->size() == 1);

  // The terminal refuses the driver's requests: the id comes from ieee1284_id, no port status.
  auto id = devices.identifyUSBDevice({}, list->front());
  ASSERT_FALSE(id.error) << id.error->Text();
  EXPECT_EQ(id.info.Manufacturer, "Zebra Technologies");
  EXPECT_EQ(id.info.Model, "ZD220");
  EXPECT_EQ(id.info.Firmware, "V84.20.18Z");
  EXPECT_EQ(id.info.LabelLengthDots, 1245);

  auto rep = devices.queryUSBStatus({}, fake.DevicePath(), true);
  ASSERT_TRUE(rep);
  EXPECT_FALSE(rep->LPT);
  EXPECT_TRUE(rep->Hardware.known);

  std::string job = "^XA^FO10,10^FDQuillora^FS^XZ";
  ASSERT_TRUE(devices.WriteRawUSB({}, fake.DevicePath(), job));
  ASSERT_TRUE(testsupport::WaitFor([&] { return fake.Printed() == job; }, 5s)) << fake.Printed();
  EXPECT_EQ(fake.Queries(), (std::vector<std::string>{"~HI", "~HS", "~HS"}));

  auto raw = devices.RawUSBQuery({}, fake.DevicePath(), "~HS", 3s, 300ms);
  EXPECT_FALSE(raw.error);
  EXPECT_TRUE(ParseHostStatus(raw.data).known) << raw.data;
}

TEST_F(LinuxUSBTest, SilentStalledAndUnpluggedDevices) {
  usbtest::FakeUSBPrinter fake(dir_.path());
  Timing t;
  t.usb_host_query_timeout = 300ms;
  t.usb_write_timeout = 500ms;
  USBDevices devices(*bus_, t);

  fake.SetSilent(true);
  auto rep = devices.queryUSBStatus({}, fake.DevicePath(), true);
  ASSERT_TRUE(rep);
  EXPECT_FALSE(rep->Hardware.known);
  ASSERT_TRUE(rep->HSErr);
  EXPECT_TRUE(common::Is(*rep->HSErr, platform::ErrUSBTimeout));

  // A printer that takes nothing is not ready; one that stops taking bytes mid-job costs the job
  // an attempt, so it is not sent again and again forever.
  fake.SetStalled(true);
  auto held = devices.WriteRawUSB({}, fake.DevicePath(), "^XA^XZ");
  ASSERT_FALSE(held);
  ASSERT_TRUE(AsNotReady(held.error()));
  EXPECT_EQ(held.error().Text(), "a impressora USB não aceitou os dados a tempo (sem etiqueta, em pausa ou travada)");
  fake.SetStalled(false);
  std::string big(4 << 20, 'x');
  const size_t before = fake.Received().size();
  std::jthread stallLater([&] {
    testsupport::WaitFor([&] { return fake.Received().size() > before; }, 5s, std::chrono::milliseconds(1));
    fake.SetStalled(true);
  });
  auto st = devices.WriteRawUSB({}, fake.DevicePath(), big);
  stallLater.join();
  ASSERT_FALSE(st);
  EXPECT_FALSE(AsNotReady(st.error()));
  EXPECT_TRUE(st.error().Text().starts_with("transmissão USB incompleta: enviados ")) << st.error().Text();
  fake.SetStalled(false);

  fake.Unplug();
  auto gone = devices.WriteRawUSB({}, fake.DevicePath(), "^XA^XZ");
  ASSERT_FALSE(gone);
  ASSERT_TRUE(AsNotReady(gone.error()));
  EXPECT_EQ(gone.error().Text(), "impressora USB desconectada ou desligada");
  EXPECT_TRUE(devices.FindUSBPrinters()->empty());

  fake.Replug();
  EXPECT_TRUE(devices.WriteRawUSB({}, fake.DevicePath(), "^XAagain^XZ"));
}

TEST_F(LinuxUSBTest, UnplugMidWriteEndsTheWrite) {
  usbtest::FakeUSBPrinter fake(dir_.path());
  USBDevices devices(*bus_);  // the 20 s write limit
  fake.SetStalled(true);
  std::jthread pull([&] {
    std::this_thread::sleep_for(300ms);
    fake.Unplug();
  });
  auto start = Clock::now();
  auto st = devices.WriteRawUSB({}, fake.DevicePath(), std::string(4 << 20, 'x'));
  ASSERT_FALSE(st);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(st.error().Text().find("desconectada") != std::string::npos) << st.error().Text();
}

TEST_F(LinuxUSBTest, OurOwnOpensQueueInsteadOfFailingBusy) {
  usbtest::FakeUSBPrinter fake(dir_.path());
  auto first = bus_->Open({}, fake.DevicePath(), platform::USBAccess::kReadWrite);
  ASSERT_TRUE(first);
  std::atomic<bool> opened{false};
  std::jthread second([&] {
    auto d = bus_->Open({}, fake.DevicePath(), platform::USBAccess::kWrite);
    opened = d.has_value();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(opened);
  first->reset();
  EXPECT_TRUE(testsupport::WaitFor([&] { return opened.load(); }, 5s));
}

// A status check of a device that a print job holds does not wait out the job's write: it answers
// that the printer is busy, and the device opens again once the job lets go.
TEST_F(LinuxUSBTest, ACheckBehindAnotherUseOfTheDeviceSaysBusy) {
  usbtest::FakeUSBPrinter fake(dir_.path());
  auto held = bus_->Open({}, fake.DevicePath(), platform::USBAccess::kWrite);
  ASSERT_TRUE(held) << held.error().Text();
  USBDevices devices(*bus_);
  auto check = std::async(std::launch::async, [&] { return devices.queryUSBStatus({}, fake.DevicePath(), true); });
  ASSERT_EQ(check.wait_for(20s), std::future_status::ready) << "a consulta esperou o trabalho inteiro";
  held->reset();
  auto r = check.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(classifyUSBError(r.error()).value_or(r.error().Text()),
            "impressora USB ocupada (imprimindo ou respondendo a outra consulta)");
  EXPECT_TRUE(devices.queryUSBStatus({}, fake.DevicePath(), true));
}

}  // namespace
}  // namespace printer
