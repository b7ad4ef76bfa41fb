// The USB sender on the fault-injecting bus, alone and under the real print queue and store.

#include "printer/usb_sender.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/log.h"
#include "db/store.h"
#include "db/store_testing.h"
#include "printer/print_queue.h"
#include "support/process.h"
#include "usb_double.h"
#include "usb_fake_printer.h"

namespace printer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kZebra = "\\\\?\\usb#vid_0a5f&pid_0081#ZBR1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
const std::string kOffice = "\\\\?\\usb#vid_04b8&pid_0202#EPS1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
const std::string kPaperOutHS =
    "\x02" "030,1,0,1245,000,0,0,0,000,0,0,0\x03\r\n\x02" "000,0,0,0,0,2,6,0,00000000,1,000\x03\r\n\x02" "1234,0\x03\r\n";

usbtest::DeviceScript Zebra() { return usbtest::ReadyZebra(kZebra); }

Timing FastUSBSender() {
  Timing t;
  t.usb_host_query_timeout = 100ms;
  t.usb_write_timeout = 200ms;
  t.status_retry_after = 300ms;
  t.not_ready_poll = 30ms;
  t.backoff_base = 5ms;
  t.backoff_max = 20ms;
  t.idle_poll = 30ms;
  t.dispatch_every = 30ms;
  t.probe_every = 1h;
  return t;
}


TEST(USBSenderTest, ChecksReadHostStatusOrThePortStatus) {
  struct Case {
    const char* name;
    std::function<void(usbtest::DeviceScript&)> edit;
    std::string problem;  // empty: ready
    bool known;
  } cases[] = {
      {"ready", [](usbtest::DeviceScript&) {}, "", true},
      {"paper out", [](usbtest::DeviceScript& d) { d.hs_answer = kPaperOutHS; }, "sem etiqueta/papel", true},
      {"port says paper out", [](usbtest::DeviceScript& d) { d.hs_answer = ""; d.port_status = 0x38; },
       "sem etiqueta/papel", false},
      {"no port status, no answer", [](usbtest::DeviceScript& d) { d.hs_answer = ""; d.port_status.reset(); }, "", false},
      {"unplugged", [](usbtest::DeviceScript& d) { d.path = kOffice; }, "nenhuma impressora USB detectada: plugue a Zebra no USB e ligue-a", false},
  };
  for (const auto& c : cases) {
    usbtest::USBDouble bus;
    auto d = Zebra();
    c.edit(d);
    if (d.path == kZebra) bus.Plug(d);
    USBSender s(bus, FastUSBSender());
    auto r = s.Check({}, "usb");
    EXPECT_EQ(r.status.known, c.known) << c.name;
    if (c.problem.empty()) {
      EXPECT_TRUE(r.Ready()) << c.name << ": " << r.error->Text();
    } else {
      ASSERT_FALSE(r.Ready()) << c.name;
      ASSERT_TRUE(AsNotReady(*r.error)) << c.name;
      EXPECT_EQ(r.error->Text(), c.problem) << c.name;
    }
  }
}

TEST(USBSenderTest, UnansweredHostStatusIsAskedTwiceThenAgainLater) {
  usbtest::USBDouble bus;
  auto d = Zebra();
  d.hs_answer = "";
  bus.Plug(d);
  USBSender s(bus, FastUSBSender());
  for (int i = 0; i < 4; i++) EXPECT_TRUE(s.Check({}, "usb").Ready());
  EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), "~HS"), 2u);  // the third and fourth used the port status only
  std::this_thread::sleep_for(350ms);                  // status_retry_after
  bus.Edit(kZebra, [](usbtest::DeviceScript& d) { d.hs_answer = usbtest::kReadyHS; });
  EXPECT_TRUE(s.Check({}, "usb").status.known);
  EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), "~HS"), 3u);
  EXPECT_TRUE(s.Check({}, "usb").status.known);  // a known answer resets the count
}

TEST(USBSenderTest, OfficePrintersGetNoHostQueries) {
  usbtest::USBDouble bus;
  usbtest::DeviceScript office;
  office.path = kOffice;
  office.device_id = "MFG:EPSON;CMD:ESCPL2;MDL:L3250;";
  office.port_status = 0x18;
  bus.Plug(office);
  USBSender s(bus, FastUSBSender());
  EXPECT_TRUE(s.Check({}, "usb").Ready());
  EXPECT_TRUE(s.Send({}, "usb", "EPL\n"));
  EXPECT_TRUE(s.Check({}, "usb").Ready());
  EXPECT_EQ(bus.Received(kOffice), "EPL\n");
}

TEST(USBSenderTest, LanguageGuardHoldsZPLForAnEPLPrinter) {
  usbtest::USBDouble bus;
  auto d = Zebra();
  d.device_id = "MFG:Zebra Technologies;CMD:EPL;MDL:GK420d;";
  bus.Plug(d);
  USBSender s(bus, FastUSBSender());
  auto zpl = s.Send({}, "usb", "^XA^FDx^FS^XZ");
  ASSERT_FALSE(zpl);
  ASSERT_TRUE(AsNotReady(zpl.error()));
  EXPECT_EQ(zpl.error().Text(),
            "a impressora Zebra GK420d (203 dpi) — modo EPL (sem ZPL) está em modo EPL e não entende ZPL: configure-a para ZPL "
            "(Zebra Setup Utilities) ou use um modelo/modo ZPL");
  EXPECT_TRUE(s.Send({}, "usb", "N\nA10,10,0,2,1,1,N,\"x\"\nP1\n"));
  EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), "P1"), 1u);
  EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), "^XA"), 0u);
}

TEST(USBSenderTest, AFailedIdentificationIsNotRepeatedAtEveryDelivery) {
  usbtest::USBDouble bus;
  auto d = Zebra();
  d.device_id = "";
  d.hi_answer = d.hs_answer = "";
  bus.Plug(d);
  USBSender s(bus, FastUSBSender());
  const std::string epl = "N\nA10,10,0,2,1,1,N,\"x\"\nP1\n";  // no guard would refuse it
  for (int i = 0; i < 3; i++) EXPECT_TRUE(s.Send({}, "usb", epl));
  EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), "~HI"), 1u);
  std::this_thread::sleep_for(350ms);
  EXPECT_TRUE(s.Send({}, "usb", epl));
  EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), "~HI"), 2u);
}

// A ZPL job for a printer that is not identified waits only while its identification fails with
// an error, and only up to the bound; a printer that answered without naming its model or maker
// gets ZPL at once. Either way the default is logged once for the device. A printer identified as
// EPL-only keeps holding ZPL however long it waits.
TEST(USBSenderTest, ZPLWaitsForAnUnidentifiedPrinterOnlyWhileItsIdentificationFails) {
  Timing t = FastUSBSender();
  t.usb_zpl_hold_tries = 3;
  t.usb_zpl_hold = 300ms;
  using Edit = std::function<void(usbtest::DeviceScript&)>;
  struct Case {
    const char* name;
    Edit edit;
    bool waits;
    bool prints;
    std::string logged;  // the once-per-device line; empty: none
  } cases[] = {
      {"identified ZPL printer", [](usbtest::DeviceScript&) {}, false, true, ""},
      {"answers without model or maker", [](usbtest::DeviceScript& d) { d.device_id = "CLS:PRINTER;DES:Etiquetas;"; d.hi_answer = ""; },
       false, true, "a impressora não informou o modelo nem a linguagem; os crachás ZPL seguem para ela (ZPL é o padrão)."},
      {"device id request fails", [](usbtest::DeviceScript& d) { d.device_id_error = 31; d.hi_answer = d.hs_answer = ""; },
       true, true, "a identificação falhou 3 vezes; os crachás ZPL seguem para ela (ZPL é o padrão)."},
      {"no device id", [](usbtest::DeviceScript& d) { d.device_id = ""; d.hi_answer = d.hs_answer = ""; },
       true, true, "a identificação falhou 3 vezes; os crachás ZPL seguem para ela (ZPL é o padrão)."},
      {"identified EPL-only", [](usbtest::DeviceScript& d) { d.device_id = "MFG:Zebra Technologies;CMD:EPL;MDL:GK420d;"; },
       true, false, ""},
  };
  const std::string zpl = "^XA^FDcracha^FS^XZ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbtest::USBDouble bus;
    auto d = Zebra();
    c.edit(d);
    bus.Plug(d);
    USBSender s(bus, t);
    common::LogCapture cap;
    const auto start = Clock::now();
    int held = 0;
    bool printed = false;
    // A delivery every 20 ms, as the queue would (slower), until it prints or has clearly waited
    // past the bound.
    while (Clock::now() - start < 10s && !(held >= 4 && Clock::now() - start > 500ms)) {
      auto r = s.Send({}, "usb", zpl);
      if (r) {
        printed = true;
        break;
      }
      ASSERT_TRUE(AsNotReady(r.error())) << r.error().Text();
      ++held;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(printed, c.prints);
    if (c.waits) {
      EXPECT_GE(held, t.usb_zpl_hold_tries - 1);  // the third failed identification sends
      if (c.prints) {
        EXPECT_GE(Clock::now() - start, t.usb_zpl_hold);
      }
    } else {
      EXPECT_EQ(held, 0);
    }
    if (!c.prints) {
      EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), "^XA"), 0u);
      continue;
    }
    EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), zpl), 1u);
    // The next badge goes at once, without asking the printer again.
    const size_t asked = usbtest::Occurrences(bus.Received(kZebra), "~HI");
    EXPECT_TRUE(s.Send({}, "usb", zpl));
    EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), zpl), 2u);
    if (!c.logged.empty()) {
      EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), "~HI"), asked);
    }
    EXPECT_EQ(usbtest::Occurrences(cap.Text(), c.logged.empty() ? "ZPL é o padrão" : c.logged), c.logged.empty() ? 0u : 1u)
        << cap.Text();
  }
}

class USBQueueTest : public db::testing::StoreTest {
 protected:
  struct NoSpooler : platform::Spooler {
    common::Result<std::vector<std::string>> ListQueues() override { return std::vector<std::string>{}; }
    common::Result<std::unique_ptr<platform::SpoolerQueue>> Open(std::string_view) override {
      return common::Fail("sem spooler");
    }
  };
  void SetUp() override {
    StoreTest::SetUp();
    jobs_ = std::make_unique<StoreJobs>(S());
    mgr_ = std::make_unique<Manager>("usb", spooler_, USBLister{});
  }
  // A running queue, owned by the test: its workers use the sender and the bus that the test
  // declared before it, so it must stop before they go.
  std::unique_ptr<Queue> Q(Sender& s, Timing t = FastUSBSender()) {
    auto q = NewQueue(*jobs_, s, *mgr_, t);
    q->Start({});
    return q;
  }
  db::PrintJob Job(const std::string& id) { return S().GetJob(id).value(); }

  NoSpooler spooler_;
  std::unique_ptr<StoreJobs> jobs_;
  std::unique_ptr<Manager> mgr_;
};

TEST_F(USBQueueTest, UnpluggedHoldsStallMidJobSpendsAttemptsUntilFailed) {
  usbtest::USBDouble bus;
  USBSender s(bus, FastUSBSender());
  auto q = Q(s);
  auto job = q->Enqueue({"RAW", "usb", "^XAbadge^XZ"});
  ASSERT_TRUE(job);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Job(job->ID).Status, "QUEUED");
  EXPECT_EQ(Job(job->ID).Attempts, 0);
  EXPECT_EQ(Job(job->ID).LastError, "nenhuma impressora USB detectada: plugue a Zebra no USB e ligue-a");

  auto d = Zebra();
  d.stall_after = 3;  // takes a few bytes of every job, then stops
  bus.Plug(d);
  q->Notify("usb");
  ASSERT_TRUE(testsupport::WaitFor([&] { return Job(job->ID).Status == "FAILED"; }, 30s));
  EXPECT_EQ(Job(job->ID).Attempts, 8);
  EXPECT_TRUE(Job(job->ID).LastError.starts_with("transmissão USB incompleta: enviados 3/11 bytes (")) << Job(job->ID).LastError;
  EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), "^XA"), 8u);  // each attempt reached the printer once
}

TEST_F(USBQueueTest, StopEndsAStalledDeliveryPromptly) {
  usbtest::USBDouble bus;
  auto d = Zebra();
  d.stall_after = 0;
  bus.Plug(d);
  Timing t = FastUSBSender();
  t.usb_write_timeout = 20s;
  USBSender s(bus, t);
  auto q = Q(s, t);
  ASSERT_TRUE(q->Enqueue({"RAW", "usb", "^XA^XZ"}));
  ASSERT_TRUE(testsupport::WaitFor([&] { return !bus.Writes(kZebra).empty(); }, 10s));
  auto start = Clock::now();
  q->Stop();
  EXPECT_LT(Clock::now() - start, 10s);  // a guard: the write would give up only after 20 s
}

TEST_F(USBQueueTest, ProbingATargetWithoutJobsStartsNoWorker) {
  usbtest::USBDouble bus;
  bus.Plug(Zebra());
  USBSender s(bus, FastUSBSender());
  auto q = Q(s);
  // The dispatcher's first pass starts the default printer's worker and probes it.
  ASSERT_TRUE(testsupport::WaitFor([&] { return q->StateOf("usb").has_value(); }, 10s));
  auto threads = [] { return testsupport::ThreadCount(); };
  const auto before = threads();
  for (int i = 0; i < 5; i++) {
    auto st = q->Probe({}, "usb:zbr1:" + std::to_string(i));
    EXPECT_FALSE(st.ready);  // no such selector
  }
  auto st = q->Probe({}, "usb:zbr1");
  EXPECT_TRUE(st.ready) << st.problem;
  EXPECT_EQ(threads(), before);
}

// An EPL-only printer whose identification failed never gets ZPL: the badge waits without an
// attempt while the language is unknown, the printer is asked again before each delivery, and
// once it says EPL the guard keeps holding it. An EPL job goes meanwhile.
TEST_F(USBQueueTest, ZPLWaitsWhileTheLanguageIsUnknown) {
  usbtest::USBDouble bus;
  auto d = Zebra();
  d.device_id_error = 5;
  d.hi_answer = d.hs_answer = "";
  d.port_status = 0x18;
  bus.Plug(d);
  USBSender s(bus, FastUSBSender());
  auto q = Q(s);
  auto zpl = q->Enqueue({"RAW", "usb", "^XA^FDzpl^FS^XZ"});
  ASSERT_TRUE(zpl);
  const std::string waiting = "a impressora USB não informou a linguagem que entende; o crachá ZPL aguarda a identificação";
  ASSERT_TRUE(testsupport::WaitFor([&] { return Job(zpl->ID).LastError == waiting; }, 10s)) << Job(zpl->ID).LastError;
  const size_t asked = usbtest::Occurrences(bus.Received(kZebra), "~HI");
  ASSERT_TRUE(testsupport::WaitFor([&] { return usbtest::Occurrences(bus.Received(kZebra), "~HI") >= asked + 3; }, 10s));
  auto held = [&] { return Job(zpl->ID).Status == "QUEUED" && Job(zpl->ID).Attempts == 0; };
  EXPECT_TRUE(testsupport::WaitFor(held, 10s)) << Job(zpl->ID).Status << " " << Job(zpl->ID).Attempts;

  auto epl = q->Enqueue({"RAW", "usb", "N\nA10,10,0,2,1,1,N,\"x\"\nP1\n"});
  ASSERT_TRUE(epl);
  ASSERT_TRUE(testsupport::WaitFor([&] { return Job(epl->ID).Status == "DONE"; }, 10s)) << Job(epl->ID).LastError;

  bus.Edit(kZebra, [](usbtest::DeviceScript& d) {
    d.device_id_error.reset();
    d.device_id = "MFG:Zebra Technologies;CMD:EPL;MDL:GK420d;";
  });
  ASSERT_TRUE(testsupport::WaitFor([&] { return Job(zpl->ID).LastError.find("não entende ZPL") != std::string::npos; }, 10s))
      << Job(zpl->ID).LastError;
  EXPECT_TRUE(testsupport::WaitFor(held, 10s)) << Job(zpl->ID).Status << " " << Job(zpl->ID).Attempts;
  EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), "^XA"), 0u);
}

// A printer that stalls mid-job and then says "paper out" holds the badge for as long as the
// paper takes (here a few dozen status polls), spending no attempt; with paper it prints once.
TEST_F(USBQueueTest, AStallWithPaperOutHoldsTheJobUntilThePrinterIsReady) {
  usbtest::USBDouble bus;
  auto d = Zebra();
  d.stall_after = 600;  // the driver's first buffer, then the printer blocks
  bus.Plug(d);
  Timing t = FastUSBSender();
  t.usb_write_timeout = 3s;  // room for the paper to run out while the write waits
  USBSender s(bus, t);
  auto q = Q(s, t);
  const std::string badge = "^XA" + std::string(2000, 'x') + "^XZ";
  auto job = q->Enqueue({"RAW", "usb", badge});
  ASSERT_TRUE(job);
  // The paper runs out while the badge is on its way.
  ASSERT_TRUE(testsupport::WaitFor([&] {
    for (const auto& w : bus.Writes(kZebra))
      if (w.starts_with("^XA")) return true;
    return false;
  }, 10s));
  bus.Edit(kZebra, [](usbtest::DeviceScript& d) { d.hs_answer = kPaperOutHS; });
  ASSERT_TRUE(testsupport::WaitFor([&] { return Job(job->ID).LastError == "sem etiqueta/papel"; }, 10s))
      << Job(job->ID).LastError;
  const size_t polls = usbtest::Occurrences(bus.Received(kZebra), "~HS");
  ASSERT_TRUE(testsupport::WaitFor([&] { return usbtest::Occurrences(bus.Received(kZebra), "~HS") >= polls + 30; }, 30s));
  EXPECT_TRUE(testsupport::WaitFor([&] { return Job(job->ID).Status == "QUEUED"; }, 10s)) << Job(job->ID).Status;
  EXPECT_EQ(Job(job->ID).Attempts, 0);

  bus.Edit(kZebra, [](usbtest::DeviceScript& d) {
    d.hs_answer = usbtest::kReadyHS;
    d.stall_after.reset();
  });
  ASSERT_TRUE(testsupport::WaitFor([&] { return Job(job->ID).Status == "DONE"; }, 10s)) << Job(job->ID).LastError;
  EXPECT_EQ(usbtest::Occurrences(bus.Received(kZebra), badge), 1u);  // sent again whole, once
}

}  // namespace
}  // namespace printer
