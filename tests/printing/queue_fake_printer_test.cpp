// The print queue end to end: the real store on a file, the real router and TCP sender, the fake
// raw TCP printer on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "db/store.h"
#include "db/store_testing.h"
#include "fake_printer.h"
#include "process.h"
#include "printer/print_queue.h"
#include "printer/router_sender.h"
#include "printer/spooler_sender.h"
#include "printer/tcp_sender.h"
#include "printer/usb_sender.h"
#include "usb_double.h"

namespace {

using namespace std::chrono_literals;

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return testsupport::WaitFor(cond, limit, std::chrono::milliseconds(5));
}
using fakes::FakePrinter;
using Clock = std::chrono::steady_clock;

printer::Timing Fast() {
  printer::Timing t;
  t.not_ready_poll = 40ms;
  t.backoff_base = 60ms;
  t.backoff_max = 240ms;
  t.idle_poll = 100ms;
  t.dispatch_every = 50ms;
  t.probe_every = 200ms;
  t.store_pause = 50ms;
  // Generous where an answer must arrive on a slow machine; the stalled-printer case waits the
  // write limit out, so that one stays short.
  t.dial_timeout = 5s;
  t.write_timeout = 1s;
  t.status_timeout = 3s;
  t.dial_retry_pause = 10ms;
  t.io_slice = 10ms;
  return t;
}

// What the agent wires: TCP, unavailable USB and spooler senders behind the router, a manager and
// the queue over the store.
struct Agent {
  explicit Agent(db::LocalStore& store, const printer::Timing& t = Fast())
      : tcp(t), usb(noUSB, t), spooler(platform::DefaultSpooler(), t), router(tcp, usb, spooler),
        mgr(printer::NewManager("Zebra")), queue(printer::NewQueue(store, router, *mgr, t)) {
    queue->Start({});
  }
  printer::TCPSender tcp;
  usbtest::USBDouble noUSB;  // no USB printer plugged in
  printer::USBSender usb;
  printer::SpoolerSender spooler;
  printer::RouterSender router;
  std::unique_ptr<printer::Manager> mgr;
  std::unique_ptr<printer::Queue> queue;
};

class QueueWithPrinter : public db::testing::StoreTest {
 protected:
  void TearDown() override {
    agent_.reset();
    StoreTest::TearDown();
  }
  printer::Queue& Q() {
    if (!agent_) agent_ = std::make_unique<Agent>(S());
    return *agent_->queue;
  }
  db::PrintJob Job(const std::string& id) { return S().GetJob(id).value(); }
  // Still to be printed: back in the queue, or already in its next attempt.
  static bool Waiting(const db::PrintJob& j) { return j.Status == "QUEUED" || j.Status == "PRINTING"; }
  db::PrintJob Enqueue(const std::string& zpl) {
    auto j = Q().Enqueue({"TEST", fp_.Target(), zpl});
    EXPECT_TRUE(j) << j.error().Text();
    return *j;
  }
  std::vector<FakePrinter::Job> Complete() {
    std::vector<FakePrinter::Job> out;
    for (auto& j : fp_.Jobs())
      if (j.complete) out.push_back(j);
    return out;
  }

  FakePrinter fp_;
  std::unique_ptr<Agent> agent_;
};

TEST_F(QueueWithPrinter, DeliversEachJobOnce) {
  auto a = Enqueue("^XA^FDprimeiro^FS^XZ");
  auto b = Enqueue("^XA^FDsegundo^FS^XZ");
  ASSERT_TRUE(Eventually([&] { return Job(a.ID).Status == "DONE" && Job(b.ID).Status == "DONE"; }));
  std::this_thread::sleep_for(200ms);  // a few more worker and dispatcher passes print nothing more
  auto jobs = fp_.Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].bytes, "^XA^FDprimeiro^FS^XZ");
  EXPECT_EQ(jobs[1].bytes, "^XA^FDsegundo^FS^XZ");
  // A readiness check before every delivery: the first asks, the second takes the answer that
  // confirmed the first badge a moment before.
  EXPECT_GE(fp_.StatusQueries(), 1);
  auto st = Q().StateOf(fp_.Target());
  ASSERT_TRUE(st && st->ready && st->hardware_status);
  EXPECT_EQ(st->hardware_status->label_length_dots, 1245);
}

TEST_F(QueueWithPrinter, ABadgeIsDoneOnlyOnceThePrinterAnsweredAfterReadingIt) {
  // The printer's TCP acknowledges every byte of a small badge at once, whether the printer then
  // reads it or not: only its answer after the badge says it was taken.
  const std::string zpl = "^XA^CI28^FO20,20^A0N,40,40^FDsó uma vez, inteiro^FS^FO20,80^A0N,30,30^FDEmpresa^FS^XZ";
  ASSERT_GT(zpl.size(), 64u + 3u);
  struct Case {
    const char* name;
    FakePrinter::Mode mode;
    size_t close_after;
    bool taken;
  } cases[] = {
      {"reads the badge, answers, then resets", FakePrinter::Mode::kResetAtEnd, 0, true},
      {"resets after the first 64 bytes", FakePrinter::Mode::kCloseAfter, 64, false},
      {"reads the badge to its end and resets without answering", FakePrinter::Mode::kCloseAfter, zpl.size(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp_.SetMode(FakePrinter::Mode::kNormal);
    fp_.SetCloseAfterBytes(c.close_after);
    ASSERT_TRUE(Q().Probe({}, fp_.Target()).ready);  // it answers the status query
    fp_.SetMode(c.mode);
    const size_t before = Complete().size();
    auto j = Enqueue(zpl);
    ASSERT_TRUE(Eventually([&] { return Job(j.ID).Status == "DONE" || !Job(j.ID).LastError.empty(); }));
    if (c.taken) {
      EXPECT_EQ(Job(j.ID).Status, "DONE") << Job(j.ID).LastError;
    } else {
      EXPECT_TRUE(Waiting(Job(j.ID))) << Job(j.ID).Status;
      EXPECT_TRUE(Job(j.ID).LastError.starts_with("erro ao enviar ZPL a " + fp_.Target())) << Job(j.ID).LastError;
      fp_.SetMode(FakePrinter::Mode::kNormal);
    }
    ASSERT_TRUE(Eventually([&] { return Job(j.ID).Status == "DONE"; })) << Job(j.ID).LastError;
    auto jobs = Complete();
    ASSERT_EQ(jobs.size(), before + 1);
    EXPECT_EQ(jobs.back().bytes, zpl);
  }
}

TEST_F(QueueWithPrinter, RefusingPrinterHoldsTheJobUntilItAccepts) {
  fp_.SetMode(FakePrinter::Mode::kRefuse);
  auto j = Enqueue("^XA^XZ");
  const std::string reason = "impressora " + fp_.Target() + " inacessível (desligada, cabo ou IP incorreto?)";
  ASSERT_TRUE(Eventually([&] { return Job(j.ID).LastError == reason; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(Job(j.ID).Status, "QUEUED");
  EXPECT_EQ(Job(j.ID).Attempts, 0);
  fp_.SetMode(FakePrinter::Mode::kNormal);
  ASSERT_TRUE(Eventually([&] { return Job(j.ID).Status == "DONE"; }));
  EXPECT_EQ(Job(j.ID).Attempts, 1);
  EXPECT_EQ(fp_.JobCount(), 1u);
}

TEST_F(QueueWithPrinter, PaperOutHoldsTheJobWithItsReason) {
  fp_.SetPaperOut(true);
  auto j = Enqueue("^XA^XZ");
  ASSERT_TRUE(Eventually([&] { return Job(j.ID).LastError == "sem etiqueta/papel"; }));
  EXPECT_EQ(Job(j.ID).Attempts, 0);
  EXPECT_EQ(fp_.JobCount(), 0u);
  auto st = Q().StateOf(fp_.Target());
  ASSERT_TRUE(st && st->hardware_status);
  EXPECT_FALSE(st->ready);
  EXPECT_TRUE(st->hardware_status->paper_out);
  fp_.SetPaperOut(false);
  ASSERT_TRUE(Eventually([&] { return Job(j.ID).Status == "DONE"; }));
  EXPECT_EQ(fp_.JobCount(), 1u);
}

TEST_F(QueueWithPrinter, CutAndStalledDeliveriesAreRetriedAfterTheirDelays) {
  fp_.SetMode(FakePrinter::Mode::kCloseAfter);
  fp_.SetCloseAfterBytes(2000);
  printer::Timing t = Fast();
  t.status_timeout = 300ms;  // the stalled printer never answers its status: do not wait long for it
  agent_ = std::make_unique<Agent>(S(), t);
  const std::string big(4 << 20, 'Z');  // more than the printer's TCP can take unread
  auto j = Enqueue(big);
  ASSERT_TRUE(Eventually([&] { return Job(j.ID).Attempts >= 2; }));
  auto cut = fp_.Jobs();
  ASSERT_GE(cut.size(), 2u);
  EXPECT_FALSE(cut[0].complete);
  EXPECT_GE(cut[1].received_at - cut[0].received_at, 60ms);  // the first back-off
  // Back in the queue, not given up: by now a busy machine may already be in the next attempt.
  EXPECT_TRUE(Waiting(Job(j.ID))) << Job(j.ID).Status;
  EXPECT_TRUE(Job(j.ID).LastError.starts_with("erro ao enviar ZPL a " + fp_.Target() + ": ")) << Job(j.ID).LastError;

  // A printer that answered before and now reads nothing is not ready: the job waits with the
  // reason and spends no attempt.
  fp_.SetMode(FakePrinter::Mode::kStall);
  const int before = static_cast<int>(Job(j.ID).Attempts);
  ASSERT_TRUE(Eventually([&] { return Job(j.ID).LastError.find("parou de responder") != std::string::npos; }))
      << Job(j.ID).LastError;
  EXPECT_EQ(Job(j.ID).Status, "QUEUED");
  EXPECT_LE(Job(j.ID).Attempts, before + 1);  // at most the attempt under way when the printer stalled

  fp_.SetMode(FakePrinter::Mode::kNormal);
  ASSERT_TRUE(Eventually([&] { return Job(j.ID).Status == "DONE"; }));
  ASSERT_EQ(Complete().size(), 1u);
  EXPECT_EQ(Complete()[0].bytes, big);
}

TEST_F(QueueWithPrinter, EighthFailureMarksTheJobAndItsCheckInFailed) {
  ASSERT_TRUE(S().UpsertParticipants("ev1", {db::testing::Person("p1", "Q1")}));
  fp_.SetMode(FakePrinter::Mode::kCloseAfter);
  fp_.SetCloseAfterBytes(100);
  db::NewJob badge{"CHECKIN", fp_.Target(), std::string(4 << 20, 'B')};  // more than its TCP takes unread
  auto checkin = S().CheckIn(S().GetParticipant("p1").value(), "end-1", &badge);
  ASSERT_TRUE(checkin && checkin->Job);
  printer::Timing t = Fast();
  t.backoff_base = 5ms;
  t.backoff_max = 20ms;
  agent_ = std::make_unique<Agent>(S(), t);
  const std::string id = checkin->Job->ID;
  ASSERT_TRUE(Eventually([&] { return Job(id).Status == "FAILED"; }, 20s));
  EXPECT_EQ(Job(id).Attempts, 8);
  EXPECT_EQ(fp_.JobCount(), 8u);
  auto pending = S().PendingCheckinsForEvent("", 10).value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].PrintStatus, "ERROR");
}

TEST_F(QueueWithPrinter, CanceledJobIsNeverPrinted) {
  fp_.SetMode(FakePrinter::Mode::kRefuse);
  auto canceled = Enqueue("^XA^FDcancelado^FS^XZ");
  ASSERT_TRUE(Eventually([&] { return !Job(canceled.ID).LastError.empty(); }));
  ASSERT_TRUE(S().CancelJob(canceled.ID));
  fp_.SetMode(FakePrinter::Mode::kNormal);
  auto next = Enqueue("^XA^FDseguinte^FS^XZ");
  ASSERT_TRUE(Eventually([&] { return Job(next.ID).Status == "DONE"; }));
  auto jobs = fp_.Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].bytes, "^XA^FDseguinte^FS^XZ");
  EXPECT_EQ(Job(canceled.ID).Status, "CANCELED");
}

TEST_F(QueueWithPrinter, StopEndsAWorkerStuckInADelivery) {
  fp_.SetMode(FakePrinter::Mode::kStall);
  printer::Timing t = Fast();
  t.write_timeout = 60s;
  agent_ = std::make_unique<Agent>(S(), t);
  auto j = Enqueue(std::string(8 * 1024 * 1024, 'S'));
  ASSERT_TRUE(Eventually([&] { return Job(j.ID).Status == "PRINTING"; }));
  std::this_thread::sleep_for(100ms);
  auto start = Clock::now();
  agent_->queue->Stop();
  EXPECT_LT(Clock::now() - start, 5s);  // the write limit is 60 s
  EXPECT_EQ(Job(j.ID).Status, "PRINTING");  // for the next start's recovery
  EXPECT_EQ(Job(j.ID).Attempts, 0);
}

// The agent process the crash test kills: this test program started again with the database file
// in QUILLORA_PRINTING_CRASH_DB. It runs the queue, which claims the job and sticks in its
// delivery, until it is killed. Runs before main, so the child never reaches the tests.
const bool kCrashChild = [] {
  const char* path = getenv("QUILLORA_PRINTING_CRASH_DB");
  if (path == nullptr || *path == '\0') return false;
  auto store = db::InitLocalDB(path);
  if (!store) _exit(3);
  printer::Timing t = Fast();
  t.write_timeout = 60s;  // stuck in the delivery until killed
  Agent agent(**store, t);
  for (;;) pause();
}();

// A process killed while it delivers leaves the job PRINTING; the next start on the same file
// returns it to the queue and prints it.
TEST(QueueCrashTest, JobLeftPrintingByAKilledAgentIsPrintedAfterRestart) {
  testsupport::TempDir dir;
  const std::string path = dir / "agent.db";
  FakePrinter fp;
  fp.SetMode(FakePrinter::Mode::kStall);
  // More than the printer's TCP takes unread (loopback buffers grow to a few MiB), so the killed
  // delivery cannot have handed over the whole badge, however late the kill comes.
  const std::string payload(8 << 20, 'K');
  std::string id;
  {
    auto store = db::InitLocalDB(path).value();
    id = store->EnqueueJob({"TEST", fp.Target(), payload}).value().ID;
    store->Close();
  }
  testsupport::SpawnOptions opts;
  opts.env["QUILLORA_PRINTING_CRASH_DB"] = path;
  testsupport::Child agent("/proc/self/exe", {}, opts);
  ASSERT_TRUE(agent.ok());
  db::testing::Raw raw(path);
  bool printing = Eventually([&] { return raw.One("SELECT status FROM print_jobs WHERE id = '" + id + "'") == "PRINTING"; });
  agent.Signal(SIGKILL);
  ASSERT_TRUE(agent.Wait(10s).has_value());
  ASSERT_TRUE(printing);

  fp.SetMode(FakePrinter::Mode::kNormal);
  auto store = db::InitLocalDB(path).value();
  {
    Agent agent(*store);
    ASSERT_TRUE(Eventually([&] { return store->GetJob(id).value().Status == "DONE"; }));
    EXPECT_EQ(store->GetJob(id).value().LastError, "");
  }
  std::vector<std::string> complete;
  for (auto& j : fp.Jobs())
    if (j.complete && j.bytes == payload) complete.push_back(j.bytes);
  EXPECT_EQ(complete.size(), 1u);
  store->Close();
}

}  // namespace
