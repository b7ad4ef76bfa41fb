/*
 * Tests for the print queue, run over a real store wrapped in `RecordingStore`, a `ScriptedSender`
 * whose check and send answers each test replaces with its own lambdas, and a `Manager` whose
 * default is "Zebra" over a spooler with no queues. The fixture builds the queue lazily through
 * `Q()` with `FastQueue` timings, so one test can set up the sender first and pick its timings.
 * Tests enqueue, start, and then poll the store with `Eventually` until a job's status, attempts
 * or last error shows the expected outcome. `TearDown` drops the queue before the store, so every
 * lane has stopped before the store goes away.
 */
#include "printer/print_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log.h"
#include "db/store.h"
#include "db/store_testing.h"
#include "printer/language_guard.h"
#include "support/process.h"

namespace printer {
namespace {

using namespace std::chrono_literals;

// Polls `cond` every 5 ms until it holds or `limit` passes (10 s by default), and returns whether
// it held.
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return testsupport::WaitFor(cond, limit, std::chrono::milliseconds(5));
}
using Clock = std::chrono::steady_clock;

// A sender whose answers the test scripts; it counts calls and can hold a send until released.
class ScriptedSender : public Sender {
 public:
  // A default `CheckResult` counts as ready: the claim-failure test probes with this default and
  // expects `ready`.
  std::function<CheckResult(std::string_view)> check = [](std::string_view) { return CheckResult{}; };
  // By default every send succeeds and returns an empty warning.
  std::function<common::Result<std::string>(std::stop_token, std::string_view, std::string_view)> send =
      [](std::stop_token, std::string_view, std::string_view) { return common::Result<std::string>(""); };
  // These are atomic because lanes, probes and the test thread all touch them; `max_in_flight`
  // records the most sends that were running at the same moment.
  std::atomic<int> checks{0}, sends{0}, in_flight{0}, max_in_flight{0};

  CheckResult Check(std::stop_token, std::string_view target) override {
    checks++;
    return check(target);
  }
  common::Result<std::string> Send(std::stop_token stop, std::string_view target, std::string_view data) override {
    sends++;
    int now = ++in_flight;
    // Raises `max_in_flight` to `now` only if it is larger. A failed exchange reloads `m` with the
    // current value, so the loop ends once the maximum reaches `now`. For example, with max 1 and
    // now 2 the maximum becomes 2; with max 3 and now 2 the loop ends at once.
    for (int m = max_in_flight; now > m && !max_in_flight.compare_exchange_weak(m, now);) {
    }
    auto r = send(stop, target, data);
    // The count drops only after the scripted send returns, so a send held at a gate keeps
    // `in_flight` at 1 for the tests that wait on it.
    in_flight--;
    return r;
  }
};

// Wraps the real store and records the retry times the queue asks for.
class RecordingStore : public StoreJobs {
 public:
  using StoreJobs::StoreJobs;
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> retry_delays;  // guarded by mu
  std::atomic<bool> fail_claims{false};

  common::Status MarkJobAttemptFailed(std::string_view id, std::string_view message, bool giveUp,
                                      common::Time retryAt) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      // The delay is the asked retry time minus the present moment, so it comes out a little below
      // the pause the queue chose. The backoff test checks it against a 10 ms window below that
      // pause.
      retry_delays.push_back(retryAt - common::Now());
    }
    return StoreJobs::MarkJobAttemptFailed(id, message, giveUp, retryAt);
  }
  common::Result<std::optional<db::PrintJob>> ClaimNextJob(std::string_view printer, common::Time now) override {
    // While this is set, every claim fails with a store error, so no job can leave QUEUED.
    if (fail_claims) return common::Fail("disco cheio");
    return StoreJobs::ClaimNextJob(printer, now);
  }
};

// Scales the timings down to tens of milliseconds: the failure pauses become 10, 20, 40, 80, then
// 150 ms once the cap is reached, and not-ready targets are looked at again after 30 ms.
Timing FastQueue() {
  Timing t;
  t.not_ready_poll = 30ms;
  t.backoff_base = 10ms;
  t.backoff_max = 150ms;
  t.idle_poll = 50ms;
  t.probe_every = 100ms;
  t.dispatch_every = 40ms;
  t.store_pause = 30ms;
  return t;
}

class QueueTest : public db::testing::StoreTest {
 protected:
  // `USBLister{}` is empty, so the manager falls back to its own USB lookup. `NoSpooler` reports
  // no installed queues.
  void SetUp() override {
    StoreTest::SetUp();
    jobs_ = std::make_unique<RecordingStore>(S());
    spooler_ = std::make_unique<NoSpooler>();
    mgr_ = std::make_unique<Manager>("Zebra", *spooler_, USBLister{});
  }
  void TearDown() override {
    // The queue is destroyed first, which stops and joins its threads while the store they call
    // still exists.
    queue_.reset();
    StoreTest::TearDown();
  }
  // The first call builds the queue with `t`; later calls return the same queue and ignore their
  // argument.
  Queue& Q(Timing t = FastQueue()) {
    if (!queue_) queue_ = NewQueue(*jobs_, sender_, *mgr_, t);
    return *queue_;
  }
  db::PrintJob Job(const std::string& id) { return S().GetJob(id).value(); }
  std::string StatusOf(const std::string& id) { return Job(id).Status; }

  struct NoSpooler : platform::Spooler {
    common::Result<std::vector<std::string>> ListQueues() override { return std::vector<std::string>{}; }
    common::Result<std::unique_ptr<platform::SpoolerQueue>> Open(std::string_view) override {
      return common::Fail("sem spooler");
    }
  };

  ScriptedSender sender_;
  std::unique_ptr<RecordingStore> jobs_;
  std::unique_ptr<NoSpooler> spooler_;
  std::unique_ptr<Manager> mgr_;
  std::unique_ptr<Queue> queue_;
};

// `Normalized` replaces zero fields with the defaults, and also a negative `backoff_max` (-5 ms
// here). The backoff then doubles from 1 s and stops at 15 s from the fifth failure on.
TEST(QueueTimingTest, DefaultsAndBackoffSchedule) {
  Timing zero;
  zero.max_attempts = 0;
  zero.not_ready_poll = zero.backoff_base = zero.backoff_max = zero.idle_poll = zero.probe_every = Timing::ms(0);
  zero.backoff_max = Timing::ms(-5);
  Timing t = zero.Normalized();
  EXPECT_EQ(t.max_attempts, 8);
  EXPECT_EQ(t.not_ready_poll, 3s);
  EXPECT_EQ(t.backoff_base, 1s);
  EXPECT_EQ(t.backoff_max, 15s);
  EXPECT_EQ(t.idle_poll, 1s);
  EXPECT_EQ(t.probe_every, 10s);
  std::vector<std::chrono::milliseconds> got;
  for (int a = 1; a <= 9; a++) got.push_back(BackoffDelay(a, t));
  std::vector<std::chrono::milliseconds> want = {1s, 2s, 4s, 8s, 15s, 15s, 15s, 15s, 15s};
  EXPECT_EQ(got, want);
}

TEST_F(QueueTest, EnqueueResolvesThePrinterAndDeliversOnce) {
  Queue& q = Q();
  // A requested printer of only spaces resolves to the manager's default, "Zebra"; "  lp1  " is
  // trimmed to "lp1".
  auto blank = q.Enqueue({"", "   ", "^XA1^XZ"});
  auto spaced = q.Enqueue({"TEST", "  lp1  ", "^XA2^XZ"});
  ASSERT_TRUE(blank && spaced);
  EXPECT_EQ(blank->Printer, "Zebra");
  EXPECT_EQ(spaced->Printer, "lp1");
  // Nothing runs before Start; the dispatcher's first pass finds both jobs.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(sender_.sends, 0);
  q.Start({});
  ASSERT_TRUE(Eventually([&] { return StatusOf(blank->ID) == "DONE" && StatusOf(spaced->ID) == "DONE"; }));
  // Exactly one send per job, and the successful delivery itself counts as attempt 1.
  EXPECT_EQ(sender_.sends, 2);
  EXPECT_EQ(Job(spaced->ID).Attempts, 1);
}

TEST_F(QueueTest, AWakeUpReachesAnIdleWorkerAtOnce) {
  // Without the wake-up the job would wait for the idle worker's next look (or the dispatcher), 60 s away.
  Timing t = FastQueue();
  // With both the idle look and the dispatcher pass a minute away, only the wake that `Enqueue`
  // gives the target can deliver the job within the 20 s limit.
  t.idle_poll = 60s;
  t.dispatch_every = 60s;
  Queue& q = Q(t);
  q.Start({});
  q.Notify("lp");  // the worker exists and sleeps
  std::this_thread::sleep_for(50ms);
  auto job = q.Enqueue({"TEST", "lp", "x"});
  ASSERT_TRUE(Eventually([&] { return StatusOf(job->ID) == "DONE"; }, 20s));
}

TEST_F(QueueTest, NotReadyHoldsTheJobWithoutSpendingAttempts) {
  std::atomic<bool> ready{false};
  sender_.check = [&](std::string_view) {
    // A not-ready check carries its reason, which the queue writes as the job's `LastError` while
    // the job stays QUEUED with no attempt spent.
    return ready ? CheckResult{} : CheckResult{Status{}, NotReadyError("sem etiqueta/papel")};
  };
  Queue& q = Q();
  q.Start({});
  auto job = q.Enqueue({"TEST", "lp", "x"});
  // Three or more checks show the target being looked at again and again while it stays not ready,
  // and never sent to.
  ASSERT_TRUE(Eventually([&] { return Job(job->ID).LastError == "sem etiqueta/papel" && sender_.checks >= 3; }));
  EXPECT_EQ(StatusOf(job->ID), "QUEUED");
  EXPECT_EQ(Job(job->ID).Attempts, 0);
  EXPECT_EQ(sender_.sends, 0);
  auto st = q.StateOf("lp");
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->ready);
  EXPECT_EQ(st->problem, "sem etiqueta/papel");
  ready = true;
  ASSERT_TRUE(Eventually([&] { return StatusOf(job->ID) == "DONE"; }));
  EXPECT_TRUE(q.StateOf("lp")->ready);
}

TEST_F(QueueTest, NotReadyAtSendReleasesTheJob) {
  std::atomic<int> calls{0};
  sender_.send = [&](std::stop_token, std::string_view, std::string_view) -> common::Result<std::string> {
    // Only the first send reports not ready. The job goes back to QUEUED without a failed attempt
    // being recorded (the retry list stays empty), and the second send delivers it.
    if (calls++ == 0) return common::Fail(NotReadyError("impressora 1.2.3.4:9100 inacessível"));
    return std::string();
  };
  Queue& q = Q();
  q.Start({});
  auto job = q.Enqueue({"TEST", "lp", "x"});
  ASSERT_TRUE(Eventually([&] { return StatusOf(job->ID) == "DONE"; }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Job(job->ID).Attempts, 1);  // only the delivery counted
  std::lock_guard<std::mutex> lock(jobs_->mu);
  EXPECT_TRUE(jobs_->retry_delays.empty());
}

// A badge the printer was not seen taking goes again before the badges queued after it, and
// nothing else is sent to that printer meanwhile (a wake-up does not cut the wait short).
TEST_F(QueueTest, ABadgeThePrinterDidNotTakeGoesAgainBeforeAnyOther) {
  std::mutex mu;
  std::vector<std::string> sent;
  sender_.send = [&](std::stop_token, std::string_view, std::string_view data) -> common::Result<std::string> {
    std::lock_guard<std::mutex> lock(mu);
    sent.emplace_back(data);
    // Only the first delivery is reported as untaken; every later one succeeds.
    if (sent.size() == 1) return common::Fail(UntakenError("a impressora lp não confirmou o recebimento"));
    return std::string();
  };
  Queue& q = Q();
  // All three jobs are stored before `Start`, so the first look finds them in order a, b, c.
  auto a = q.Enqueue({"TEST", "lp", "a"});
  auto b = q.Enqueue({"TEST", "lp", "b"});
  auto c = q.Enqueue({"TEST", "lp", "c"});
  q.Start({});
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return !sent.empty();
  }));
  // This wake arrives while "a" is held; the expected order shows it does not let "b" go before
  // "a" is sent again.
  q.Notify("lp");  // as a new check-in would
  ASSERT_TRUE(Eventually([&] { return StatusOf(c->ID) == "DONE" && StatusOf(b->ID) == "DONE"; }));
  EXPECT_EQ(StatusOf(a->ID), "DONE");
  std::lock_guard<std::mutex> lock(mu);
  // "a" appears twice, the untaken delivery and its repeat, and both come before "b" and "c".
  EXPECT_EQ(sent, (std::vector<std::string>{"a", "a", "b", "c"}));
  EXPECT_EQ(Job(a->ID).Attempts, 1);  // the untaken delivery spent none
}

TEST_F(QueueTest, FailuresBackOffAndTheEighthMarksTheCheckInError) {
  // The job belongs to a check-in, so its final failure must show up as the check-in's print
  // status.
  ASSERT_TRUE(S().UpsertParticipants("ev1", {db::testing::Person("p1", "Q1")}));
  db::NewJob badge{"CHECKIN", "lp", "^XA^XZ"};
  auto checkin = S().CheckIn(S().GetParticipant("p1").value(), "end-1", &badge);
  ASSERT_TRUE(checkin && checkin->Job);
  sender_.send = [](std::stop_token, std::string_view, std::string_view) -> common::Result<std::string> {
    return common::Fail("erro ao enviar ZPL a lp: broken pipe");
  };
  common::LogCapture logs;
  Queue& q = Q();
  q.Start({});
  const std::string id = checkin->Job->ID;
  ASSERT_TRUE(Eventually([&] { return StatusOf(id) == "FAILED"; }, 10s));
  db::PrintJob j = Job(id);
  EXPECT_EQ(j.Attempts, 8);
  EXPECT_EQ(j.LastError, "erro ao enviar ZPL a lp: broken pipe");
  EXPECT_EQ(sender_.sends, 8);
  {
    std::lock_guard<std::mutex> lock(jobs_->mu);
    ASSERT_EQ(jobs_->retry_delays.size(), 8u);
    // These are the pauses after failures 1 to 7: 10 ms doubled each time and capped at 150. The
    // eighth failure gives up, so its recorded delay is not checked.
    const int want_ms[] = {10, 20, 40, 80, 150, 150, 150};
    for (int i = 0; i < 7; i++) {
      SCOPED_TRACE(i);
      // Converts to fractional milliseconds, so a delay of 9.7 ms passes the window for 10 (above
      // 0, at most 10).
      double got_ms = std::chrono::duration_cast<std::chrono::microseconds>(jobs_->retry_delays[i]).count() / 1000.0;
      EXPECT_LE(got_ms, want_ms[i]);
      EXPECT_GT(got_ms, want_ms[i] - 10.0);
    }
  }
  auto pending = S().PendingCheckinsForEvent("", 10).value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].PrintStatus, "ERROR");
  EXPECT_TRUE(logs.Contains("falhou (tentativa 7/8): erro ao enviar ZPL"));
  EXPECT_TRUE(Eventually([&] { return logs.Contains("FALHOU após 8 tentativas"); }));  // logged after the store call
}

TEST_F(QueueTest, ManyPrinterNamesShareAFixedSetOfThreadsAndTheDefaultKeepsPrinting) {
  // Every other name is a queue that is not there: its jobs wait, its checks are slow.
  sender_.check = [](std::string_view target) {
    if (target == "Zebra") return CheckResult{};
    std::this_thread::sleep_for(20ms);
    return CheckResult{Status{}, NotReadyError("fila de impressão indisponível")};
  };
  Queue& q = Q();
  q.Start({});
  auto first = q.Enqueue({"TEST", "", "^XA0^XZ"});
  ASSERT_TRUE(Eventually([&] { return StatusOf(first->ID) == "DONE"; }));
  // Counted after the first delivery, when the queue's own threads are already running.
  const int before = testsupport::ThreadCount();
  std::vector<std::string> held;
  for (int i = 0; i < 300; i++) {
    auto job = q.Enqueue({"RAW", "fila-" + std::to_string(i), "^XA^XZ"});
    ASSERT_TRUE(job);
    held.push_back(job->ID);
  }
  // Waits until 300 checks have run, so many of the named targets have been looked at.
  ASSERT_TRUE(Eventually([&] { return sender_.checks >= 300; }, 60s));
  // A thread per name would be 300 more; the store, and wine under the Windows build, may start a
  // few helpers of their own.
  constexpr int kHelpers = 8;
  EXPECT_LE(testsupport::ThreadCount(), before + kHelpers);
  // A new job for the default must still be delivered even with 300 not-ready targets waiting,
  // which relies on the lane kept for the default printer.
  auto badge = q.Enqueue({"CHECKIN", "", "^XA1^XZ"});
  ASSERT_TRUE(Eventually([&] { return StatusOf(badge->ID) == "DONE"; }, 30s));
  EXPECT_LE(testsupport::ThreadCount(), before + kHelpers);
  // None of the named jobs was sent or failed; each one only waits.
  for (const auto& id : held) EXPECT_EQ(StatusOf(id), "QUEUED");
}

TEST_F(QueueTest, JobsForTheDefaultFollowItAtOnceAndNamedOnesKeepTheirPrinter) {
  // A failed delivery at the old address puts the next try a minute away.
  Timing t = FastQueue();
  // A minute-long pause after the failure at the old address means the badge can only be printed
  // in time through `FollowDefault`.
  t.backoff_base = 60s;
  t.backoff_max = 60s;
  std::mutex mu;
  std::vector<std::string> printed;  // guarded by mu
  sender_.send = [&](std::stop_token, std::string_view target, std::string_view data) -> common::Result<std::string> {
    if (target == "10.0.0.9:9100") return common::Fail("erro ao enviar ZPL a 10.0.0.9:9100: connection reset");
    std::lock_guard<std::mutex> lock(mu);
    printed.push_back(std::string(target) + " " + std::string(data));
    return std::string();
  };
  mgr_->SetDefaultPrinter("10.0.0.9:9100");
  Queue& q = Q(t);
  q.Start({});
  auto badge = q.Enqueue({"CHECKIN", "", "cracha"});
  auto named = q.Enqueue({"RAW", "10.0.0.9:9100", "nomeada"});
  ASSERT_TRUE(badge && named);
  EXPECT_TRUE(badge->ForDefault);
  EXPECT_FALSE(named->ForDefault);
  // Both jobs have already failed once at the old address before the default changes.
  ASSERT_TRUE(Eventually([&] { return Job(badge->ID).Attempts == 1 && Job(named->ID).Attempts == 1; }));

  common::LogCapture logs;
  mgr_->SetDefaultPrinter("192.168.1.150:9100");
  // Only the job queued without a printer name (`ForDefault`) moves, and it is due at once despite
  // its 60 s pause; the named job keeps its address and its pause.
  q.FollowDefault();
  ASSERT_TRUE(Eventually([&] { return StatusOf(badge->ID) == "DONE"; }, 20s));
  EXPECT_TRUE(logs.Contains("[PrintQueue] 1 job(s) da impressora padrão seguem para \"192.168.1.150:9100\"."));
  EXPECT_EQ(Job(badge->ID).Printer, "192.168.1.150:9100");
  EXPECT_EQ(Job(named->ID).Printer, "10.0.0.9:9100");
  EXPECT_EQ(StatusOf(named->ID), "QUEUED");
  // This gives time for any extra send to show up; only the moved badge may be printed.
  std::this_thread::sleep_for(100ms);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(printed, std::vector<std::string>{"192.168.1.150:9100 cracha"});
}

TEST_F(QueueTest, StartMovesTheDefaultsWaitingJobsToTheDefaultInForce) {
  // Queued by an earlier run whose default was mistyped; this run starts with the right one.
  ASSERT_TRUE(S().EnqueueJob({"CHECKIN", "192.168.1.15:9100", "cracha", true}));
  auto named = S().EnqueueJob({"RAW", "192.168.1.15:9100", "nomeada"});
  ASSERT_TRUE(named);
  // The mistyped address is never ready, so only a job moved to "Zebra" can be sent.
  sender_.check = [](std::string_view target) {
    if (target == "Zebra") return CheckResult{};
    return CheckResult{Status{}, NotReadyError("impressora 192.168.1.15:9100 inacessível")};
  };
  common::LogCapture logs;
  Queue& q = Q();
  q.Start({});
  // Exactly one send: the moved badge. The named job stays behind with the not-ready reason.
  ASSERT_TRUE(Eventually([&] { return sender_.sends == 1; }));
  EXPECT_TRUE(logs.Contains("[PrintQueue] 1 job(s) da impressora padrão seguem para \"Zebra\"."));
  ASSERT_TRUE(Eventually([&] { return Job(named->ID).LastError == "impressora 192.168.1.15:9100 inacessível"; }));
  EXPECT_EQ(StatusOf(named->ID), "QUEUED");
  EXPECT_EQ(sender_.sends, 1);
}

TEST_F(QueueTest, AJobOutWhenTheDefaultChangesFollowsItAfterwards) {
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open = false;
  std::vector<std::string> targets;  // guarded by gate_mu
  // Sends to "lp-velha" block until the gate opens and then report not ready, so the badge is
  // PRINTING when the default changes.
  sender_.send = [&](std::stop_token, std::string_view target, std::string_view) -> common::Result<std::string> {
    std::unique_lock<std::mutex> lock(gate_mu);
    targets.emplace_back(target);
    if (target != "lp-velha") return std::string();
    gate_cv.wait(lock, [&] { return open; });
    return common::Fail(NotReadyError("impressora lp-velha inacessível"));
  };
  mgr_->SetDefaultPrinter("lp-velha");
  Queue& q = Q();
  q.Start({});
  auto badge = q.Enqueue({"CHECKIN", "", "cracha"});
  ASSERT_TRUE(Eventually([&] { return sender_.in_flight == 1; }));
  mgr_->SetDefaultPrinter("lp-nova");
  q.FollowDefault();  // the job is out: nothing to move yet
  EXPECT_EQ(StatusOf(badge->ID), "PRINTING");
  {
    std::lock_guard<std::mutex> lock(gate_mu);
    open = true;
  }
  gate_cv.notify_all();
  // After the delivery at the old address ends, the queue sees the job was for the default, which
  // has since changed, and moves it to "lp-nova".
  ASSERT_TRUE(Eventually([&] { return StatusOf(badge->ID) == "DONE"; }));
  EXPECT_EQ(Job(badge->ID).Printer, "lp-nova");
  std::lock_guard<std::mutex> lock(gate_mu);
  // One send to each address, old first.
  EXPECT_EQ(targets, (std::vector<std::string>{"lp-velha", "lp-nova"}));
}

TEST_F(QueueTest, ProbeWaitsForTheDeliveryOfItsTargetOnly) {
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open = false;
  // Only sends to "slow" wait at the gate; every other target returns at once.
  sender_.send = [&](std::stop_token, std::string_view t, std::string_view) -> common::Result<std::string> {
    if (t == "slow") {
      std::unique_lock<std::mutex> lock(gate_mu);
      gate_cv.wait(lock, [&] { return open; });
    }
    return std::string();
  };
  Queue& q = Q();
  q.Start({});
  auto slow = q.Enqueue({"TEST", "slow", "x"});
  auto slow2 = q.Enqueue({"TEST", "slow", "y"});
  ASSERT_TRUE(Eventually([&] { return sender_.in_flight == 1; }));
  // Another target probes and prints meanwhile.
  EXPECT_TRUE(q.Probe({}, "fast").ready);
  auto fast = q.Enqueue({"TEST", "fast", "z"});
  ASSERT_TRUE(Eventually([&] { return StatusOf(fast->ID) == "DONE"; }));
  std::atomic<bool> probed{false};
  std::thread prober([&] {
    q.Probe({}, "slow");
    probed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(probed);  // held by the delivery in progress
  {
    std::lock_guard<std::mutex> lock(gate_mu);
    open = true;
  }
  gate_cv.notify_all();
  prober.join();
  ASSERT_TRUE(Eventually([&] { return StatusOf(slow2->ID) == "DONE"; }));
  EXPECT_EQ(StatusOf(slow->ID), "DONE");
  // One delivery for "slow" and one for "fast" at most; the second "slow" job waits for the first.
  EXPECT_LE(sender_.max_in_flight, 2);  // one per target at most
}

TEST_F(QueueTest, StopDuringAStuckSendLeavesThePrintingJobForTheNextStart) {
  // This send ends only when the queue's stop token fires, and then reports a cancellation.
  sender_.send = [](std::stop_token stop, std::string_view, std::string_view) -> common::Result<std::string> {
    while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
    return common::Fail(ErrCanceled);
  };
  auto job = Q().Enqueue({"TEST", "lp", "x"});
  Q().Start({});
  ASSERT_TRUE(Eventually([&] { return sender_.in_flight == 1; }));
  auto start = Clock::now();
  Q().Stop();
  EXPECT_LT(Clock::now() - start, 3s);  // the send itself would never end
  EXPECT_EQ(StatusOf(job->ID), "PRINTING");
  // A delivery cut short by `Stop` spends no attempt.
  EXPECT_EQ(Job(job->ID).Attempts, 0);
  // Destroying the queue and building a new one over the same store acts like a restart.
  queue_.reset();

  sender_.send = [](std::stop_token, std::string_view, std::string_view) { return common::Result<std::string>(""); };
  common::LogCapture logs;
  // The new queue's `Start` puts the job left PRINTING back in the queue and delivers it.
  Q().Start({});
  EXPECT_TRUE(logs.Contains("[PrintQueue] 1 job(s) interrompido(s) recolocados na fila."));
  ASSERT_TRUE(Eventually([&] { return StatusOf(job->ID) == "DONE"; }));
}

TEST_F(QueueTest, ClaimFailurePausesAndLetsProbesThrough) {
  jobs_->fail_claims = true;
  common::LogCapture logs;
  Queue& q = Q();
  q.Start({});
  auto job = q.Enqueue({"TEST", "lp", "x"});
  ASSERT_TRUE(Eventually([&] { return logs.Contains("[PrintQueue] erro ao reivindicar job: disco cheio"); }));
  // While claims keep failing, the lane pauses without holding the target's lock, so this probe
  // still finishes and reports ready.
  EXPECT_TRUE(q.Probe({}, "lp").ready);
  jobs_->fail_claims = false;
  ASSERT_TRUE(Eventually([&] { return StatusOf(job->ID) == "DONE"; }));
}

TEST_F(QueueTest, StateChangesAreLoggedOnce) {
  std::atomic<int> n{0};
  // The checks answer not ready ("impressora em pausa") twice, then not ready with another reason,
  // then ready with a known hardware status.
  sender_.check = [&](std::string_view) {
    int i = n++;
    if (i < 2) return CheckResult{Status{}, NotReadyError("impressora em pausa")};
    if (i < 3) return CheckResult{Status{}, NotReadyError("sem ribbon")};
    Status st;
    st.known = true;
    st.label_length_dots = 1245;
    return CheckResult{st, std::nullopt};
  };
  common::LogCapture logs;
  Queue& q = Q();
  // These four probes give three state changes; the repeated "impressora em pausa" must not be
  // logged a second time.
  for (int i = 0; i < 4; i++) q.Probe({}, "lp");  // before Start: checks without a worker
  auto text = logs.Text();
  auto count = [&](std::string_view needle) {
    int c = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) c++;
    return c;
  };
  EXPECT_EQ(count("[PrintQueue] ⚠️ Impressora \"lp\" NÃO está pronta: impressora em pausa"), 1);
  EXPECT_EQ(count("NÃO está pronta: sem ribbon"), 1);
  EXPECT_EQ(count("[PrintQueue] ✅ Impressora \"lp\" pronta."), 1);
  auto st = q.StateOf("lp");
  ASSERT_TRUE(st && st->hardware_status);
  // The JSON text starts right after its opening brace with the printer, ready flag and check
  // time, in that order.
  EXPECT_EQ(ToJSON(*st).dump().find("\"printer\":\"lp\",\"ready\":true,\"checked_at\":"), 1u);
  EXPECT_EQ(q.PrinterStates().size(), 1u);
}

// A USB sender guards its printer's language: a ZPL job for an EPL-only printer is held, without
// an attempt spent, until the printer reads ZPL; an EPL job whose text holds "^XA" goes through.
TEST_F(QueueTest, LanguageGuardHoldsZPLUntilThePrinterReadsIt) {
  // `info` is shared with the send lambda under `mu`, so the test can switch the printer's
  // languages while lanes keep retrying.
  std::mutex mu;
  USBPrinterInfo info;  // guarded by mu
  info.Identified = true;
  info.Commands = {"EPL"};
  info.DisplayName = "LP 2844";
  std::vector<std::string> delivered;  // guarded by mu
  sender_.send = [&](std::stop_token, std::string_view, std::string_view data) -> common::Result<std::string> {
    std::lock_guard<std::mutex> lock(mu);
    if (auto st = languageGuard(info, data); !st) return common::Fail(st.error());
    delivered.emplace_back(data);
    return std::string();
  };
  Queue& q = Q();
  q.Start({});
  // An EPL job whose quoted text contains "^XA" must still count as EPL and be delivered.
  auto epl = q.Enqueue({"CHECKIN", "usb", "\nN\nA16,16,0,4,2,2,N,\"Ana ^XA\"\nP1\n"});
  auto zpl = q.Enqueue({"CHECKIN", "usb", "^XA^FDAna^FS^XZ"});
  // The held job passes through PRINTING at every retry; look at it between two of them.
  db::PrintJob held;
  ASSERT_TRUE(Eventually([&] {
    // Four or more sends mean the ZPL job has been tried and held more than once. Its status is
    // read only while it is back in QUEUED.
    if (StatusOf(epl->ID) != "DONE" || sender_.sends < 4) return false;
    held = Job(zpl->ID);
    return held.Status == "QUEUED" && !held.LastError.empty();
  }));
  EXPECT_EQ(held.Status, "QUEUED");
  // Being refused by the language guard spent no attempts.
  EXPECT_EQ(held.Attempts, 0);
  EXPECT_NE(held.LastError.find("a impressora LP 2844 está em modo EPL e não entende ZPL"), std::string::npos) << held.LastError;
  {
    std::lock_guard<std::mutex> lock(mu);
    info.Commands = {"ZPL", "EPL"};  // the operator switched the printer to ZPL
  }
  ASSERT_TRUE(Eventually([&] { return StatusOf(zpl->ID) == "DONE"; }));
  // Once the printer reads ZPL, the first successful delivery is the job's only attempt.
  EXPECT_EQ(Job(zpl->ID).Attempts, 1);
  std::lock_guard<std::mutex> lock(mu);
  // Each job reached the printer exactly once: the EPL job first, then the ZPL job after the
  // switch.
  EXPECT_EQ(delivered.size(), 2u);
}

}  // namespace
}  // namespace printer
