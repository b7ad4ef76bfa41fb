// The spooler transport through a real CUPS server: a private cupsd on its own configuration in a
// temporary folder, listening on a Unix socket there, with a raw queue whose device is the fake
// printer. The job's bytes must arrive unchanged. A cupsd that cannot run fails the test.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "db/store.h"
#include "db/store_testing.h"
#include "fake_printer.h"
#include "process.h"
#include "platform/spooler.h"
#include "printer/print_queue.h"
#include "printer/router_sender.h"
#include "printer/spooler_sender.h"
#include "printer/tcp_sender.h"
#include "printer/usb_sender.h"
#include "usb_double.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs a program to its end; its exit status (nullopt when it did not end in time).
std::optional<int> RunProgram(const std::string& program, const std::vector<std::string>& args) {
  testsupport::SpawnOptions opts;
  opts.env["CUPS_SERVER"] = getenv("CUPS_SERVER") != nullptr ? getenv("CUPS_SERVER") : "";
  testsupport::Child c(program, args, opts);
  return c.Wait(30s);
}

// A cupsd of our own: configuration, spool, cache, state and logs in a temporary folder, a Unix
// socket as its only listener. Stopped by its process id.
class PrivateCupsd {
 public:
  PrivateCupsd() {
    char tmpl[] = "/tmp/quillora_cupsd_XXXXXX";
    dir_ = mkdtemp(tmpl);
    socket_ = (dir_ / "cups.sock").string();
  }
  ~PrivateCupsd() {
    Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts cupsd and waits until its socket answers; the error log on failure.
  std::string Start() {
    for (const char* d : {"etc/ppd", "spool/tmp", "cache", "state/certs", "log"}) fs::create_directories(dir_ / d);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const std::string d = dir_.string();
    testsupport::WriteFile((dir_ / "etc/cupsd.conf").string(), "Listen " + socket_ +
                                       "\nLogLevel warn\nWebInterface No\nBrowsing No\nBrowseLocalProtocols none\n"
                                       "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n"
                                       "</Location>\n<Policy default>\n  <Limit All>\n    Order allow,deny\n"
                                       "    Allow all\n  </Limit>\n</Policy>\n");
    std::string files = "ServerRoot " + d + "/etc\nRequestRoot " + d + "/spool\nTempDir " + d + "/spool/tmp\n" +
                        "CacheDir " + d + "/cache\nStateDir " + d + "/state\nErrorLog " + d + "/log/error_log\n" +
                        "AccessLog " + d + "/log/access_log\nPageLog " + d + "/log/page_log\nFileDevice No\n" +
                        "Sandboxing Relaxed\n";
    if (geteuid() == 0) {
      // cupsd refuses to run jobs as root: its backends run as lp, which must reach these folders.
      files += "User lp\nGroup lp\nSystemGroup root\n";
      passwd* lp = getpwnam("lp");
      group* lpg = getgrnam("lp");
      if (lp == nullptr || lpg == nullptr) return "usuário lp ausente";
      for (const char* sub : {"spool", "spool/tmp", "cache", "state", "state/certs", "log"}) {
        if (chown((dir_ / sub).c_str(), lp->pw_uid, lpg->gr_gid) != 0) return "chown falhou";
      }
      if (chown((dir_ / "etc").c_str(), 0, lpg->gr_gid) != 0) return "chown falhou";
    } else {
      group* g = getgrgid(getegid());
      files += std::string("SystemGroup ") + (g != nullptr ? g->gr_name : "root") + "\n";
    }
    testsupport::WriteFile((dir_ / "etc/cups-files.conf").string(), files);

    testsupport::SpawnOptions opts;
    opts.stderrPath = d + "/log/stderr";
    cupsd_ = testsupport::Child("/usr/sbin/cupsd", {"-f", "-c", d + "/etc/cupsd.conf", "-s", d + "/etc/cups-files.conf"},
                                opts);
    if (!cupsd_.ok()) return "cupsd não pôde ser iniciado (pacote cups instalado?)";
    bool up = testsupport::WaitFor([&] { return cupsd_.Running() && Answers(); }, 15s);
    if (!up) return "cupsd não respondeu: " + ErrorLog();
    return "";
  }

  // By its process id: a polite stop first, the kill of the child's destructor after 5 s.
  void Stop() {
    if (!cupsd_.ok()) return;
    cupsd_.Signal(SIGTERM);
    (void)cupsd_.Wait(5s);
    cupsd_ = testsupport::Child();
  }

  const std::string& Socket() const { return socket_; }
  std::string ErrorLog() const {
    return testsupport::ReadFile((dir_ / "log/error_log").string()) + testsupport::ReadFile((dir_ / "log/stderr").string());
  }

 private:
  bool Answers() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  fs::path dir_;
  std::string socket_;
  testsupport::Child cupsd_;
};

class SpoolerThroughCupsd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cupsd_ = new PrivateCupsd();
    start_error_ = new std::string(cupsd_->Start());
    // Every libcups client of this process (any thread) talks to our server.
    setenv("CUPS_SERVER", cupsd_->Socket().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete cupsd_;
    delete start_error_;
  }
  void SetUp() override {
    ASSERT_EQ(*start_error_, "") << "o cupsd privado não subiu";
    auto rc = RunProgram("/usr/sbin/lpadmin", {"-p", queue_, "-E", "-v", "socket://" + fp_.Target(), "-m", "raw"});
    ASSERT_EQ(rc, 0) << "lpadmin falhou: " << cupsd_->ErrorLog();
  }
  void TearDown() override { (void)RunProgram("/usr/sbin/lpadmin", {"-x", queue_}); }

  static inline PrivateCupsd* cupsd_ = nullptr;
  static inline std::string* start_error_ = nullptr;
  std::string queue_ = "Quillora_Zebra_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                       std::to_string(getpid());
  fakes::FakePrinter fp_;
};

// The machine's spooler with one fault: the first document's end reports a failure although CUPS
// holds every byte. With `drop` CUPS cancels that document at once (the spooler no longer has the
// job); otherwise the document is ended for real only when its queue handle closes, so CUPS lists
// the job while the sender decides and prints it afterwards.
class EndFailsOnce : public platform::Spooler {
 public:
  explicit EndFailsOnce(bool drop) : drop_(drop) {}
  common::Result<std::vector<std::string>> ListQueues() override { return real_.ListQueues(); }
  common::Result<std::unique_ptr<platform::SpoolerQueue>> Open(std::string_view name) override;

 private:
  class Queue;
  platform::Spooler& real_ = platform::DefaultSpooler();
  const bool drop_;
  std::atomic<bool> armed_{true};
};

class EndFailsOnce::Queue : public platform::SpoolerQueue {
 public:
  Queue(EndFailsOnce& sp, std::string name, std::unique_ptr<platform::SpoolerQueue> real)
      : sp_(sp), name_(std::move(name)), real_(std::move(real)) {}
  ~Queue() override {
    if (deferred_) (void)real_->EndDocument();
  }
  common::Result<std::vector<platform::SpoolJob>> Jobs(int max) override {
    auto other = sp_.real_.Open(name_);  // this handle may be in the middle of a document
    if (!other) return common::Fail(other.error());
    return (*other)->Jobs(max);
  }
  common::Status StartDocument(std::string_view name) override { return real_->StartDocument(name); }
  common::Status StartPage() override { return real_->StartPage(); }
  common::Result<size_t> Write(std::string_view data) override { return real_->Write(data); }
  common::Status EndPage() override { return real_->EndPage(); }
  common::Status EndDocument() override {
    if (!sp_.armed_.exchange(false)) return real_->EndDocument();
    if (sp_.drop_) {
      real_.reset();  // an unfinished document is cancelled when its handle closes
      real_ = std::move(*sp_.real_.Open(name_));
    } else {
      deferred_ = true;
    }
    return common::Fail("o spooler não confirmou o fim do documento");
  }

 private:
  EndFailsOnce& sp_;
  const std::string name_;
  std::unique_ptr<platform::SpoolerQueue> real_;
  bool deferred_ = false;
};

common::Result<std::unique_ptr<platform::SpoolerQueue>> EndFailsOnce::Open(std::string_view name) {
  auto q = real_.Open(name);
  if (!q) return common::Fail(q.error());
  return std::unique_ptr<platform::SpoolerQueue>(std::make_unique<Queue>(*this, std::string(name), std::move(*q)));
}

std::string BinaryPayload() {
  std::string p = "^XA^CI28^FO20,20^FDJosé Ñandú ção^FS";
  for (int i = 0; i < 256; i++) p.push_back(static_cast<char>(i));
  p.append(32 * 1024, 'x');
  p += "^XZ";
  return p;
}

TEST_F(SpoolerThroughCupsd, RawDocumentArrivesUnchanged) {
  auto& sp = platform::DefaultSpooler();
  auto names = sp.ListQueues();
  ASSERT_TRUE(names) << names.error().Text();
  EXPECT_NE(std::find(names->begin(), names->end(), queue_), names->end());

  printer::SpoolerSender sender(sp);
  EXPECT_TRUE(sender.Check({}, queue_).Ready());
  const std::string payload = BinaryPayload();
  auto r = sender.Send({}, queue_, payload);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(fp_.WaitForJobs(1, 20s)) << cupsd_->ErrorLog();
  EXPECT_EQ(fp_.Jobs()[0].bytes, payload);

  auto missing = sender.Check({}, "Fila_Que_Nao_Existe");
  ASSERT_FALSE(missing.Ready());
  EXPECT_NE(printer::AsNotReady(*missing.error), nullptr);
}

TEST_F(SpoolerThroughCupsd, QueueDeliversThroughTheRouterByAQueueName) {
  testsupport::TempDir dir;
  auto store = db::InitLocalDB(dir / "agent.db").value();
  printer::TCPSender tcp;
  usbtest::USBDouble noUSB;  // no USB printer plugged in
  printer::USBSender usb(noUSB);
  printer::SpoolerSender spooler(platform::DefaultSpooler());
  printer::RouterSender router(tcp, usb, spooler);
  auto mgr = printer::NewManager("Zebra");
  auto queue = printer::NewQueue(*store, router, *mgr);
  queue->Start({});
  auto job = queue->Enqueue({"TEST", queue_, "^XA^FDvia spooler^FS^XZ"});
  ASSERT_TRUE(job);
  ASSERT_TRUE(testsupport::WaitFor([&] { return store->GetJob(job->ID).value().Status == "DONE"; }, 20s))
      << store->GetJob(job->ID).value().LastError;
  ASSERT_TRUE(fp_.WaitForJobs(1, 20s)) << cupsd_->ErrorLog();
  EXPECT_EQ(fp_.Jobs()[0].bytes, "^XA^FDvia spooler^FS^XZ");
  queue->Stop();
  store->Close();
}

TEST_F(SpoolerThroughCupsd, AFailedEndAfterEveryByteNeverPrintsTheBadgeTwice) {
  struct Case {
    const char* name;
    bool drop;
    int attempts;  // one delivery when CUPS kept the job; a second one only when it had dropped it
  } cases[] = {{"the spooler keeps the job", false, 1}, {"the spooler dropped the job", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    auto store = db::InitLocalDB(dir / "agent.db").value();
    printer::Timing t;
    t.backoff_base = 50ms;
    t.backoff_max = 100ms;
    EndFailsOnce faulty(c.drop);
    printer::TCPSender tcp(t);
    usbtest::USBDouble noUSB;  // no USB printer plugged in
    printer::USBSender usb(noUSB);
    printer::SpoolerSender spooler(faulty, t);
    printer::RouterSender router(tcp, usb, spooler);
    auto mgr = printer::NewManager("Zebra");
    auto queue = printer::NewQueue(*store, router, *mgr, t);
    const size_t before = fp_.JobCount();
    queue->Start({});
    const std::string zpl = std::string("^XA^FD") + c.name + "^FS^XZ";
    auto job = queue->Enqueue({"TEST", queue_, zpl});
    ASSERT_TRUE(job);
    ASSERT_TRUE(testsupport::WaitFor([&] { return store->GetJob(job->ID).value().Status == "DONE"; }, 30s))
        << store->GetJob(job->ID).value().LastError;
    EXPECT_EQ(store->GetJob(job->ID).value().Attempts, c.attempts);
    ASSERT_TRUE(fp_.WaitForJobs(before + 1, 20s)) << cupsd_->ErrorLog();
    queue->Stop();
    store->Close();
    auto jobs = fp_.Jobs();
    EXPECT_EQ(jobs.size(), before + 1);
    EXPECT_EQ(jobs.back().bytes, zpl);
  }
}

}  // namespace
