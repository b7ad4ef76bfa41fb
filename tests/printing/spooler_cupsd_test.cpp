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

std::string BinaryPayload() {
  std::string p = "^XA^CI28^FO20,20^FDJosé Ñandú ção^FS";
  for (int i = 0; i < 256; i++) p.push_back(static_cast<char>(i));
  p += std::string(32 * 1024, 'x') + "^XZ";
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

}  // namespace
