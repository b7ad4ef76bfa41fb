// Remote print orders end to end inside one process: the real puller, client, synchroniser
// credentials, store file and print queue (TCP sender to the fake printer), against the fake
// cloud's order queue. The printing side is a small test bridge.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "cloud/client.h"
#include "cloud/cloud_trust.h"
#include "cloud/print_puller.h"
#include "cloud/syncer.h"
#include "common/log.h"
#include "common/timefmt.h"
#include "db/store.h"
#include "db/store_testing.h"
#include "fake_cloud.h"
#include "fake_cloud_orders.h"
#include "fake_printer.h"
#include "printer/print_queue.h"
#include "printer/router_sender.h"
#include "printer/spooler_sender.h"
#include "printer/tcp_sender.h"
#include "printer/usb_sender.h"
#include "usb_double.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Hands the condition to WaitFor with a 5 ms step and a 15 s default limit; callers assert on its
// answer, so a condition that never holds fails the test instead of hanging it.
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
  return testsupport::WaitFor(cond, limit, 5ms);
}

// Shrinks the puller's timings so a test runs in seconds; several tests check these exact values:
// PrintPollWait 1 s appears as "wait=1" in the poll query, PrintUnauthorizedPause 400 ms is the
// least gap after a 401, PrintProgressEach 600 ms is the progress period, and PrintBackoffUnit 20
// ms with 1 ms jitter gives the 2, 4, 8 … unit steps of the back-off test.
cloud::Options FastOptions() {
  cloud::Options o;
  auto& t = o.timing;
  t.PrintPollWait = 1s;
  t.PrintPollSlack = 3s;
  t.PrintPollSpacing = 300ms;
  t.PrintUnpairedWait = 100ms;
  t.PrintBackoffUnit = 20ms;
  t.PrintBackoffJitter = 1ms;
  t.PrintUnauthorizedPause = 400ms;
  t.PrintReportEvery = 100ms;
  t.PrintProgressEach = 600ms;
  t.PrintReportTimeout = 2s;  // above a first request's set-up under the sanitizers
  return o;
}

// Short printer timings, shared by the TCP and spooler senders and the queue, so that a job
// reaches the fake printer well within the tests' 15 s waits.
printer::Timing FastPrinting() {
  printer::Timing t;
  t.not_ready_poll = 40ms;
  t.backoff_base = 60ms;
  t.backoff_max = 240ms;
  t.idle_poll = 100ms;
  t.dispatch_every = 50ms;
  t.probe_every = 200ms;
  t.dial_timeout = 500ms;
  t.write_timeout = 400ms;
  t.status_timeout = 300ms;
  return t;
}

// The printing side: orders of kind "NOPE" are refused, the rest printed as "<kind>|<zpl>".
class TestBridge : public cloud::PrintBridge {
 public:
  explicit TestBridge(std::string printer) : printer_(std::move(printer)) {}
  // Counts every call, refused ones included, so an order offered twice shows prepared == 2 while
  // the store keeps one job; "NOPE" fails with the text the refused test expects in both the
  // FAILED result and the log; any other kind gives kind|participant|payload, e.g.
  // "BADGE|p1|^XA^FDAna^FS^XZ".
  common::Result<std::string> Prepare(std::stop_token, std::string_view kind, std::string_view participant,
                                      std::string_view payload) override {
    ++prepared;
    if (kind == "NOPE") return common::Fail("tipo de trabalho desconhecido neste totem");
    return std::string(kind) + "|" + std::string(participant) + "|" + std::string(payload);
  }
  std::string Printer() override { return printer_; }
  // Records each printer it is asked to wake, under mu, because the test thread reads the list
  // while the puller thread appends to it; the queue is notified only once StartQueue has set it,
  // so tests without a queue just record.
  void Wake(std::string_view printer) override {
    std::lock_guard lock(mu);
    woken.emplace_back(printer);
    if (queue != nullptr) queue->Notify(printer);
  }
  // Atomic because the puller thread increments it while the test thread reads it.
  std::atomic<int> prepared{0};
  std::mutex mu;
  std::vector<std::string> woken;  // guarded by mu
  // Not owned: set by StartQueue to the fixture's queue, and null in tests that run none.
  printer::Queue* queue = nullptr;

 private:
  std::string printer_;
};

// Accepts connections and closes them at once: a cloud that gives no HTTP answer, and counts.
class SilentPeer {
 public:
  // Listens on loopback with the port handed to ListenLoopback, then accepts on its own thread
  // until accept fails.
  SilentPeer() {
    fd_ = testsupport::ListenLoopback(port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        // accept fails once the destructor shuts the socket down, which ends the loop so that join
        // can return.
        if (c < 0) return;
        // Counted before the close so the "no answer" case can compare connections made with the
        // one it expects.
        ++accepted;
        ::close(c);
      }
    });
  }
  // The shutdown wakes the thread blocked in accept; only then can join finish.
  ~SilentPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> accepted{0};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Builds the whole chain afresh for each test: fake cloud and its order queue, a real client
// pointed at it, a syncer with fast timings and a one-hour token, a bridge aimed at the fake
// printer, and the puller; the print queue and the puller's thread are started only by the tests
// that need them.
class PullerTest : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    cloud_ = std::make_unique<fake::FakeCloud>();
    orders_ = std::make_unique<fake::OrdersCloud>(*cloud_);
    client_ = std::make_unique<cloud::Client>(cloud_->URL());
    // Names the fake as the configured cloud; the "no answer" case points both this and the client
    // at a silent peer instead.
    cloud::NameCloudURL(cloud_->URL(), cloud::NamedBy::kSettings);  // the kiosk's own cloud
    syncer_ = std::make_unique<cloud::Syncer>(store_.get(), client_.get(), FastOptions());
    token_ = cloud_->IssueToken(std::chrono::hours(1));
    // A full set of credentials; tests make the kiosk unpaired by emptying the first field or the
    // token.
    syncer_->UseCredentials({"end-1", "ten-1", "ev1", token_});
    bridge_ = std::make_unique<TestBridge>(printer_.Target());
    puller_ = std::make_unique<cloud::PrintPuller>(*syncer_, S(), *bridge_);
    // The first exchange of a process sets up the HTTP library (slow under the sanitizers): done
    // here, so no timed check pays for it.
    (void)client_->Do({}, "GET", "/health", "", std::nullopt, std::chrono::seconds(30));
  }
  // Order matters: the puller thread is stopped before anything it uses goes, the queue before the
  // cloud stops, and the puller before the syncer it was built on; the store goes last, in
  // StoreTest.
  void TearDown() override {
    StopPuller();
    // After this the bridge's queue pointer dangles, but the puller is already stopped, so Wake is
    // no longer called.
    queue_.reset();
    cloud_->Stop();
    puller_.reset();
    syncer_.reset();
    orders_.reset();
    cloud_.reset();
    StoreTest::TearDown();
  }

  // Routes jobs through the TCP sender, a USB sender with no printer and the platform spooler; the
  // bridge gets the queue only after Start, so a Wake always reaches a running queue.
  void StartQueue() {
    tcp_ = std::make_unique<printer::TCPSender>(FastPrinting());
    spooler_ = std::make_unique<printer::SpoolerSender>(platform::DefaultSpooler(), FastPrinting());
    router_ = std::make_unique<printer::RouterSender>(*tcp_, usb_, *spooler_);
    mgr_ = printer::NewManager("Zebra");
    queue_ = printer::NewQueue(S(), *router_, *mgr_, FastPrinting());
    queue_->Start({});
    bridge_->queue = queue_.get();
  }
  void StartPuller() {
    // The jthread passes its stop token to Run, so StopPuller's request makes Run return.
    run_ = std::make_unique<std::jthread>([this](std::stop_token st) { puller_->Run(st); });
  }
  void StopPuller() {
    // Safe without a running puller, which TearDown relies on; resetting the jthread joins it, so
    // the puller has stopped once this returns.
    if (!run_) return;
    run_->request_stop();
    run_.reset();
  }

  // An order whose job the test then moves through its states by hand (no queue runs).
  std::string Accepted(const std::string& id) {
    // Records order id as accepted with a new job; IsNew is true only on a first acceptance, and
    // an empty id is returned on failure so the case that follows fails visibly.
    auto a = S().AcceptRemoteJob(id, "p1", db::NewJob{"BADGE", "Zebra", "^XA^XZ"});
    EXPECT_TRUE(a && a->IsNew);
    return a && a->Job ? a->Job->ID : std::string();
  }
  // E.g. Path("o-q", "progress") gives "/api/v1/agent/jobs/o-q/progress"; Sent counts the POSTs
  // the fake received there.
  std::string Path(const std::string& id, const std::string& what) { return "/api/v1/agent/jobs/" + id + "/" + what; }
  size_t Sent(const std::string& id, const std::string& what) { return cloud_->Count("POST", Path(id, what)); }
  // Orders whose result has not yet been reported; a failed read is taken as none pending.
  std::vector<db::RemoteJob> Pending() { return S().PendingRemoteJobs().value_or(std::vector<db::RemoteJob>{}); }
  // Counts print jobs straight from the file, bypassing the store's API.
  int64_t Jobs() { return R().Int("SELECT COUNT(*) FROM print_jobs"); }

  fakes::FakePrinter printer_;
  std::unique_ptr<fake::FakeCloud> cloud_;
  std::unique_ptr<fake::OrdersCloud> orders_;
  std::unique_ptr<cloud::Client> client_;
  std::unique_ptr<cloud::Syncer> syncer_;
  std::string token_;
  std::unique_ptr<TestBridge> bridge_;
  std::unique_ptr<printer::TCPSender> tcp_;
  usbtest::USBDouble noUSB_;  // no USB printer plugged in
  // Built from noUSB_, which is declared above it and so is constructed first.
  printer::USBSender usb_{noUSB_};
  std::unique_ptr<printer::SpoolerSender> spooler_;
  std::unique_ptr<printer::RouterSender> router_;
  std::unique_ptr<printer::Manager> mgr_;
  std::unique_ptr<printer::Queue> queue_;
  std::unique_ptr<cloud::PrintPuller> puller_;
  std::unique_ptr<std::jthread> run_;
};

// The order's kind and name are padded; the printed bytes and the log expect them trimmed, with
// the kind upper-cased, a single DONE result, one wake of the fake printer's target, and a job
// bound to the default printer.
TEST_F(PullerTest, AnOrderIsPrintedOnceAndReportedDoneOnce) {
  common::LogCapture log;
  StartQueue();
  orders_->Offer({{"id", "o-1"}, {"kind", " badge "}, {"participant_id", "p1"}, {"participant_name", "  Ana Souza "},
                  {"zpl", "^XA^FDAna^FS^XZ"}, {"priority", 3}});
  StartPuller();
  ASSERT_TRUE(printer_.WaitForJobs(1, 15s));
  EXPECT_EQ(printer_.Jobs()[0].bytes, "BADGE|p1|^XA^FDAna^FS^XZ");
  ASSERT_TRUE(orders_->WaitForResults("o-1", 1, 15s));
  EXPECT_EQ(orders_->Results()["o-1"].bodies[0], json({{"status", "DONE"}, {"error", ""}}));
  EXPECT_TRUE(log.Contains("[Print] 📥 trabalho o-1 (BADGE Ana Souza) recebido da nuvem.")) << log.Text();
  {
    std::lock_guard lock(bridge_->mu);
    EXPECT_EQ(bridge_->woken, std::vector<std::string>{printer_.Target()});
  }
  ASSERT_TRUE(Eventually([&] { return Pending().empty(); }));
  // The cloud names no printer: the job went to the default and would follow it while waiting.
  auto jobs = S().ListJobs({}, 10).value();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0].ForDefault);
  // Several report passes later nothing more goes out.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(orders_->Results()["o-1"].receipts(), 1);
  EXPECT_EQ(printer_.JobCount(), 1u);
}

// The same order is offered again after it was accepted: the bridge prepares it twice, but the
// store keeps one job and the log holds one "received" line.
TEST_F(PullerTest, AnOrderOfferedTwiceMakesOneJobAndOneLine) {
  common::LogCapture log;
  orders_->Offer({{"id", "o-2"}, {"kind", "reprint"}, {"participant_id", "p2"}, {"zpl", ""}});
  StartPuller();
  ASSERT_TRUE(Eventually([&] { return Jobs() == 1; }));
  // Polls counted before the second offer; two more polls mean the one that took it has been
  // answered.
  size_t polls = cloud_->Count("GET", "/api/v1/agent/jobs/next");
  orders_->OfferAgain("o-2");
  // The poll that takes it, then the next one: the second offer has been accepted (or not) by then.
  ASSERT_TRUE(Eventually([&] { return orders_->Queued() == 0 && cloud_->Count("GET", "/api/v1/agent/jobs/next") >= polls + 2; }));
  EXPECT_EQ(Jobs(), 1);
  EXPECT_EQ(bridge_->prepared.load(), 2);
  std::string text = log.Text();
  size_t first = text.find("📥 trabalho o-2 (REPRINT) recebido");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("📥 trabalho o-2", first + 1), std::string::npos) << text;
}

// "nope" is upper-cased before the bridge refuses it; orders with an empty or null id are logged
// and dropped.
TEST_F(PullerTest, RefusedAndNamelessOrdersAreNeverPrinted) {
  common::LogCapture log;
  StartQueue();
  orders_->Offer({{"id", "o-3"}, {"kind", "nope"}, {"zpl", "^XA^XZ"}});
  orders_->Offer({{"id", ""}, {"kind", "raw"}, {"zpl", "^XA^XZ"}});
  orders_->Offer({{"id", nullptr}, {"kind", "raw"}, {"zpl", "^XA^XZ"}});
  StartPuller();
  ASSERT_TRUE(orders_->WaitForResults("o-3", 1, 15s));
  EXPECT_EQ(orders_->Results()["o-3"].bodies[0],
            json({{"status", "FAILED"}, {"error", "tipo de trabalho desconhecido neste totem"}}));
  EXPECT_TRUE(log.Contains("[Print] trabalho o-3 (NOPE) recusado: tipo de trabalho desconhecido neste totem"));
  // The nameless orders come in later polls than the refused one: wait for both of their lines.
  const std::string nameless = "[Print] ⚠️ trabalho sem id recebido da nuvem ignorado (RAW).";
  auto count = [&] {
    std::string text = log.Text();
    int n = 0;
    // Counts the log lines one by one, searching again just past each match found.
    for (size_t at = text.find(nameless); at != std::string::npos; at = text.find(nameless, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return count() == 2; })) << log.Text();
  EXPECT_EQ(Jobs(), 0);
  // Only the refused order is recorded, so its FAILED result can be reported; nameless orders
  // leave no row.
  EXPECT_EQ(R().Int("SELECT COUNT(*) FROM remote_jobs"), 1);
  EXPECT_EQ(printer_.JobCount(), 0u);
}

// Each case accepts an order whose id is the case name, moves its job by hand, then runs report
// passes: the result must appear only after the last pass and never again; the vanished case needs
// a second pass.
TEST_F(PullerTest, JobStatesGiveTheirResults) {
  struct Case {
    const char* name;
    std::function<void(db::LocalStore&, db::testing::Raw&, const std::string& job)> make;
    json result;
    int passes;  // passes until the result goes out
  };
  const Case cases[] = {
      {"done", [](auto& s, auto&, auto& j) { ASSERT_TRUE(s.MarkJobDone(j, "")); }, {{"status", "DONE"}, {"error", ""}}, 1},
      {"failed", [](auto& s, auto&, auto& j) { ASSERT_TRUE(s.MarkJobAttemptFailed(j, "  sem papel \n", true, common::Now())); },
       {{"status", "FAILED"}, {"error", "sem papel"}}, 1},
      {"failed-blank", [](auto& s, auto&, auto& j) { ASSERT_TRUE(s.MarkJobAttemptFailed(j, "  ", true, common::Now())); },
       {{"status", "FAILED"}, {"error", "A impressora não conseguiu imprimir."}}, 1},
      {"canceled", [](auto& s, auto&, auto& j) { ASSERT_TRUE(s.CancelJob(j)); },
       {{"status", "FAILED"}, {"error", "Cancelado no totem."}}, 1},
      {"vanished", [](auto&, auto& raw, auto& j) { ASSERT_EQ(raw.Exec("DELETE FROM print_jobs WHERE id = '" + j + "'"), ""); },
       {{"status", "FAILED"}, {"error", "O trabalho sumiu da fila do totem."}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string job = Accepted(c.name);
    c.make(S(), R(), job);
    for (int pass = 1; pass <= c.passes; ++pass) {
      EXPECT_EQ(orders_->Results().count(c.name), 0u) << "before pass " << pass;
      // One report pass, run on the test thread with a default stop token.
      puller_->ReportOnce({});
    }
    ASSERT_EQ(orders_->Results()[c.name].receipts(), 1);
    EXPECT_EQ(orders_->Results()[c.name].bodies[0], c.result);
    // An extra pass checks that a reported result is not sent again.
    puller_->ReportOnce({});
    EXPECT_EQ(orders_->Results()[c.name].receipts(), 1) << "reported once";
  }
  EXPECT_TRUE(Pending().empty());
}

// A waiting job with a queue error sends progress at once even though the fake answers 500; the
// next send waits for the 600 ms period counted from the first, the message is trimmed, and no
// result goes out while the job waits.
TEST_F(PullerTest, ProgressGoesOutFirstThenNoSoonerThanItsPeriodEvenAfterAFailure) {
  std::string job = Accepted("o-q");
  ASSERT_TRUE(S().SetQueuedError("Zebra", "  impressora sem papel "));
  cloud_->AddScript("POST", Path("o-q", "progress"), {fake::Reply::Error(500, "falhou"), 0ms});
  auto t0 = Clock::now();
  puller_->ReportOnce({});
  EXPECT_EQ(Sent("o-q", "progress"), 1u);
  puller_->ReportOnce({});
  EXPECT_EQ(Sent("o-q", "progress"), 1u) << "the failed report still waits its period";
  ASSERT_TRUE(Eventually([&] {
    puller_->ReportOnce({});
    return Sent("o-q", "progress") == 2;
  }));
  EXPECT_GE(Clock::now() - t0, 600ms);
  EXPECT_EQ(orders_->Progress()["o-q"].bodies.back(), json({{"message", "impressora sem papel"}}));
  EXPECT_EQ(Sent("o-q", "result"), 0u);
}

// RejectRemoteJob leaves an order already failed and ready to report; 409 and 404 mark it reported
// after one send, while 500 and 422 are sent again on the next pass and stay pending.
TEST_F(PullerTest, ResultAnswersDecideWhetherItIsSentAgain) {
  const struct {
    int status;
    size_t after_two_passes;
    bool reported;
  } cases[] = {{409, 1, true}, {404, 1, true}, {500, 2, false}, {422, 2, false}};
  for (const auto& c : cases) {
    std::string id = "r-" + std::to_string(c.status);
    SCOPED_TRACE(id);
    ASSERT_TRUE(S().RejectRemoteJob(id, "RAW", "x"));
    cloud_->AddScript("POST", Path(id, "result"), {fake::Reply::Error(c.status, "não"), 0ms, fake::Fault::kNone, -1});
    puller_->ReportOnce({});
    puller_->ReportOnce({});
    EXPECT_EQ(Sent(id, "result"), c.after_two_passes);
    bool pending = false;
    for (const auto& p : Pending()) pending = pending || p.RemoteID == id;
    EXPECT_EQ(pending, !c.reported);
  }
}

// Three rejected orders are reported in one pass: a 500 on the first goes on to the others, while
// a 401, a reply slower than the 2 s report timeout, or a peer that never answers stops after one
// request, and an empty token sends nothing.
TEST_F(PullerTest, APassStopsAtTheFirstRefusedCredentialOrMissingAnswer) {
  SilentPeer silent;
  const struct {
    const char* name;
    std::function<void()> setup;
    std::function<size_t()> requests;
    size_t expected;
  } cases[] = {
      {"500 goes on", [&] { cloud_->AddScript("POST", Path("a", "result"), {fake::Reply::Error(500, "x"), 0ms, fake::Fault::kNone, -1}); },
       [&] { return Sent("a", "result") + Sent("b", "result") + Sent("c", "result"); }, 3},
      {"401", [&] { cloud_->AddScript("POST", Path("a", "result"), {fake::Reply::Error(401, "x"), 0ms, fake::Fault::kNone, -1}); },
       [&] { return Sent("a", "result") + Sent("b", "result") + Sent("c", "result"); }, 1},
      {"time-out", [&] { cloud_->AddScript("POST", Path("a", "result"), {fake::Reply::Error(500, "x"), 6s, fake::Fault::kNone, -1}); },
       [&] { return Sent("a", "result") + Sent("b", "result") + Sent("c", "result"); }, 1},
      {"no answer",
       [&] {
         cloud::NameCloudURL(silent.URL(), cloud::NamedBy::kSettings);
         client_->SetBaseURL(silent.URL());
       }, [&] { return static_cast<size_t>(silent.accepted.load()); }, 1},
      {"unpaired", [&] { syncer_->UseCredentials({"end-1", "ten-1", "ev1", ""}); },
       [&] { return Sent("a", "result") + Sent("b", "result") + Sent("c", "result"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(S().RejectRemoteJob(id, "RAW", "x"));
    c.setup();
    puller_->ReportOnce({});
    EXPECT_EQ(c.requests(), c.expected);
    // Three requests means b and c are done and a alone is pending; otherwise all three stay
    // pending.
    EXPECT_EQ(Pending().size(), c.expected == 3 ? 1u : 3u) << "only the answered orders are done";
    // Clean slate for the next case.
    cloud_->ClearScripts();
    cloud_->ClearLog();
    client_->SetBaseURL(cloud_->URL());
    syncer_->UseCredentials({"end-1", "ten-1", "ev1", token_});
    ASSERT_EQ(R().Exec("DELETE FROM remote_jobs"), "");
  }
}

TEST_F(PullerTest, OrderIdsTravelAsOneEscapedPathSegment) {
  // Ids with slashes, query and fragment marks, spaces, dot segments, non-ASCII text and a percent
  // sign; each must arrive as one path segment the fake can route.
  const std::vector<std::string> ids = {"o-1_A.b~", "a/b", "x?y#z", "a b", "..", ".", "é", "100%"};
  for (const auto& id : ids) ASSERT_TRUE(S().RejectRemoteJob(id, "RAW", "recusado"));
  puller_->ReportOnce({});
  auto results = orders_->Results();
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    ASSERT_EQ(results[id].receipts(), 1);
    const std::string& seg = results[id].segments[0];
    EXPECT_EQ(seg.find_first_of("/?# "), std::string::npos) << seg;
    EXPECT_NE(seg, ".");
    EXPECT_NE(seg, "..");
  }
  EXPECT_EQ(results["o-1_A.b~"].segments[0], "o-1_A.b~") << "ordinary ids are unchanged";
  EXPECT_TRUE(Pending().empty());
}

// Eight failed polls, one success and three more failures; waiting for a thirteenth poll means
// every scripted answer has been used.
TEST_F(PullerTest, FailedPollsBackOffAndASuccessResetsTheSteps) {
  common::LogCapture log;
  const std::string next = "/api/v1/agent/jobs/next";
  cloud_->AddScript("GET", next, {fake::Reply::Error(500, "fora"), 0ms, fake::Fault::kNone, 8});
  cloud_->AddScript("GET", next, {fake::Reply::Ok({{"jobs", json::array()}}), 0ms, fake::Fault::kNone, 1});
  cloud_->AddScript("GET", next, {fake::Reply::Error(500, "fora"), 0ms, fake::Fault::kNone, 3});
  StartPuller();
  ASSERT_TRUE(cloud_->WaitForCount("GET", next, 13, 60s));
  StopPuller();
  auto polls = cloud_->Requests("GET", next);
  // 2, 4, 8, 16, 32, 32, 32, 32 units of 20 ms after the failures; without the ceiling the last
  // two would be 2.6 s and 5.1 s. The bounds above the waits are guards a busy machine stays under.
  const int units[] = {2, 4, 8, 16, 32, 32, 32, 32};
  for (int i = 0; i < 8; ++i) {
    // Gap i lies between poll i and poll i + 1, i.e. the wait after failure i + 1.
    auto gap = polls[i + 1].at - polls[i].at;
    EXPECT_GE(gap, units[i] * 20ms) << "after failure " << i + 1;
    EXPECT_LT(gap, units[i] * 20ms + 2500ms) << "after failure " << i + 1;
  }
  // The success (poll 8), then 2, 4, 8 units again after the failures that follow: 0.3 s in all,
  // where steps not reset would wait 32 units (0.64 s) each, 1.9 s in all. They are set beside
  // three waits at the ceiling in the same run (polls 5 to 8), which a busy machine slows about as
  // much: reset, they are 1.6 s shorter; not reset, as long. The line is drawn half way.
  for (int i = 9; i < 12; ++i) EXPECT_GE(polls[i + 1].at - polls[i].at, units[i - 9] * 20ms) << i;
  auto reset = polls[12].at - polls[9].at, ceiling = polls[8].at - polls[5].at;
  EXPECT_GT(ceiling - reset, 800ms) << "the success reset the steps";
  EXPECT_TRUE(log.Contains("[Print] não foi possível buscar trabalhos na nuvem (1 falhas; tentando de novo): "
                           "erro da API central (HTTP 500)"))
      << log.Text();
  // Only the first failure of the run is logged with its count; no line reports a count of two.
  EXPECT_FALSE(log.Contains("(2 falhas;"));
}

// The first poll of each case gets one scripted answer; the least gap before the second poll is
// the 400 ms pause after a 401, two 20 ms back-off units after a malformed answer, and half of the
// 300 ms spacing after an empty one.
TEST_F(PullerTest, PollPausesForARefusedCredentialAnAnswerOutOfFormAndAnEmptyAnswer) {
  const std::string next = "/api/v1/agent/jobs/next";
  const struct {
    const char* name;
    fake::Script script;
    std::chrono::milliseconds least;  // gap between the two polls
    const char* logged;
  } cases[] = {
      {"401", {fake::Reply::Error(401, "token"), 0ms, fake::Fault::kNone, 1}, 400ms, "credencial recusada pela nuvem"},
      {"not JSON", {fake::Reply::Ok({}), 0ms, fake::Fault::kInvalidJSON, 1}, 40ms, "resposta inválida da nuvem: "},
      {"jobs not a list", {fake::Reply::Ok({{"jobs", "x"}}), 0ms, fake::Fault::kNone, 1}, 40ms,
       "resposta inválida da nuvem: campo jobs não é uma lista"},
      // The spacing counts from the first poll's start, before it reached the fake (a first connection
      // is slow on a busy machine): half the spacing still tells it from a poll sent again at once.
      {"empty answer", {fake::Reply::Ok({{"jobs", json::array()}}), 0ms, fake::Fault::kNone, 1}, 150ms, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::LogCapture log;
    // Each case starts a new puller thread on the same puller, with the log cleared so Requests
    // holds only this case's polls.
    cloud_->ClearLog();
    cloud_->AddScript("GET", next, c.script);
    StartPuller();
    ASSERT_TRUE(cloud_->WaitForCount("GET", next, 2, 10s));
    StopPuller();
    auto polls = cloud_->Requests("GET", next);
    EXPECT_GE(polls[1].at - polls[0].at, c.least);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
    EXPECT_EQ(R().Int("SELECT COUNT(*) FROM remote_jobs"), 0);
  }
}

// With the first credential field empty, 400 ms (four unpaired waits) pass without a poll; once
// paired, the poll carries wait=1 from the 1 s poll wait, limit=5 and the token as its bearer.
TEST_F(PullerTest, AnUnpairedKioskDoesNotPollUntilItIsPaired) {
  syncer_->UseCredentials({"", "ten-1", "ev1", token_});
  StartPuller();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(cloud_->Count("GET", "/api/v1/agent/jobs/next"), 0u);
  syncer_->UseCredentials({"end-1", "ten-1", "ev1", token_});
  EXPECT_TRUE(cloud_->WaitForCount("GET", "/api/v1/agent/jobs/next", 1, 5s));
  auto poll = cloud_->Requests("GET", "/api/v1/agent/jobs/next").at(0);
  EXPECT_EQ(poll.query, "wait=1&limit=5");
  EXPECT_EQ(poll.Bearer(), token_);
}

TEST_F(PullerTest, AStopEndsALongPollAtOnce) {
  auto o = FastOptions();
  o.timing.PrintPollWait = 20s;
  // A syncer with a 20 s long poll, and a puller rebuilt on it, since the puller is built on a
  // syncer reference.
  syncer_ = std::make_unique<cloud::Syncer>(store_.get(), client_.get(), o);
  syncer_->UseCredentials({"end-1", "ten-1", "ev1", token_});
  puller_ = std::make_unique<cloud::PrintPuller>(*syncer_, S(), *bridge_);
  StartPuller();
  ASSERT_TRUE(cloud_->WaitForCount("GET", "/api/v1/agent/jobs/next", 1, 5s));
  auto t0 = Clock::now();
  StopPuller();
  EXPECT_LT(Clock::now() - t0, 10s);  // a guard: the poll would end only after 20 s
}

// The first puller prints the order, but every result POST gets 502; after the restart the cloud
// offers the order again, and the store's record of it must stop a second print while one DONE
// still goes out.
TEST_F(PullerTest, AnOrderAcceptedBeforeARestartIsPrintedAndReportedOnce) {
  StartQueue();
  // The result cannot get through while the order prints; then the puller stops (a restart).
  cloud_->AddScript("POST", Path("o-k", "result"), {fake::Reply::Error(502, "fora"), 0ms, fake::Fault::kNone, -1});
  orders_->Offer({{"id", "o-k"}, {"kind", "badge"}, {"participant_id", "p9"}, {"zpl", "^XA^FDk^FS^XZ"}});
  StartPuller();
  ASSERT_TRUE(printer_.WaitForJobs(1, 15s));
  ASSERT_TRUE(cloud_->WaitForCount("POST", Path("o-k", "result"), 1, 15s));
  StopPuller();
  // After the restart the cloud is healthy and offers the order again, having seen no result.
  cloud_->ClearScripts();
  orders_->OfferAgain("o-k");
  // A new puller on the same store and syncer, as after a restart.
  puller_ = std::make_unique<cloud::PrintPuller>(*syncer_, S(), *bridge_);
  StartPuller();
  ASSERT_TRUE(orders_->WaitForResults("o-k", 1, 15s));
  ASSERT_TRUE(Eventually([&] { return orders_->Queued() == 0 && Pending().empty(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(orders_->Results()["o-k"].receipts(), 1);
  EXPECT_EQ(orders_->Results()["o-k"].bodies[0], json({{"status", "DONE"}, {"error", ""}}));
  EXPECT_EQ(printer_.JobCount(), 1u);
  EXPECT_EQ(Jobs(), 1);
}


// Rows are eight and six days old; only the old, reported one may go, because an unreported result
// still has to be sent.
TEST_F(PullerTest, AStartRemovesReportedOrdersOlderThanAWeek) {
  common::LogCapture log;
  const auto old = common::Ts(common::Now() - std::chrono::hours(24 * 8));
  const auto recent = common::Ts(common::Now() - std::chrono::hours(24 * 6));
  ASSERT_EQ(R().Exec("INSERT INTO remote_jobs(remote_id, kind, result, reported, created_at) VALUES"
                     "('old-reported', 'RAW', 'DONE', 1, '" + old + "'),"
                     "('old-unreported', 'RAW', 'DONE', 0, '" + old + "'),"
                     "('recent-reported', 'RAW', 'DONE', 1, '" + recent + "')"),
            "");
  // Empty credentials stop polls and reports, leaving only the purge that runs at start.
  syncer_->UseCredentials({});  // no polls, no reports: only the purge
  StartPuller();
  ASSERT_TRUE(Eventually([&] { return log.Contains("[Print] 1 registro(s) antigos de impressão remota removidos."); }))
      << log.Text();
  StopPuller();
  EXPECT_EQ(R().One("SELECT group_concat(remote_id, ',') FROM (SELECT remote_id FROM remote_jobs ORDER BY remote_id)"),
            "old-unreported,recent-reported");
}

}  // namespace
