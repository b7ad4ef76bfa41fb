#include "printer/tcp_sender.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_printer.h"
#include "support/process.h"
#include "support/wine.h"

namespace printer {
namespace {

using namespace std::chrono_literals;
using fakes::FakePrinter;
using Clock = std::chrono::steady_clock;

// Short where a test waits for the limit (a stalled write), generous where a slow machine must
// still get its answer in time (connecting, the printer's status answer).
Timing FastTCP() {
  Timing t;
  t.dial_timeout = 5s;
  t.write_timeout = 400ms;
  t.status_timeout = 3s;
  t.dial_retry_pause = 20ms;
  t.io_slice = 10ms;
  return t;
}

TEST(TCPSenderTest, DeliversTheBytesUnchangedOnce) {
  FakePrinter fp;
  TCPSender tcp(FastTCP());
  std::string payload = "^XA^FO50,50^FDOlá ~HS dentro^FS^XZ";
  payload.push_back('\0');
  auto got = tcp.Send({}, fp.Target(), payload);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "");
  ASSERT_TRUE(fp.WaitForJobs(1, 10s));
  auto jobs = fp.Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].bytes, payload);
}

TEST(TCPSenderTest, CheckReadsTheHardwareStatus) {
  FakePrinter fp;
  TCPSender tcp(FastTCP());
  CheckResult ok = tcp.Check({}, fp.Target());
  EXPECT_TRUE(ok.Ready());
  EXPECT_TRUE(ok.status.known);
  EXPECT_EQ(ok.status.label_length_dots, 1245);

  fp.SetPaperOut(true);
  fp.SetHeadOpen(true);
  CheckResult out = tcp.Check({}, fp.Target());
  ASSERT_FALSE(out.Ready());
  ASSERT_NE(AsNotReady(*out.error), nullptr);
  EXPECT_EQ(out.error->Text(), "sem etiqueta/papel, cabeçote/tampa aberta");
  EXPECT_TRUE(out.status.paper_out);  // the status travels with the not-ready answer

  fp.SetPaperOut(false);
  fp.SetHeadOpen(false);
  fp.SetPaused(true);
  EXPECT_EQ(tcp.Check({}, fp.Target()).error->Text(), "impressora em pausa");
}

TEST(TCPSenderTest, UnreachablePrinterIsNotReady) {
  FakePrinter fp;
  fp.SetMode(FakePrinter::Mode::kRefuse);
  TCPSender tcp(FastTCP());
  const std::string reason =
      "impressora " + fp.Target() + " inacessível (desligada, cabo ou IP incorreto?)";
  CheckResult c = tcp.Check({}, fp.Target());
  ASSERT_FALSE(c.Ready());
  EXPECT_EQ(c.error->Text(), reason);
  auto s = tcp.Send({}, fp.Target(), "^XA^XZ");
  ASSERT_FALSE(s.has_value());
  ASSERT_NE(AsNotReady(s.error()), nullptr);
  EXPECT_EQ(s.error().Text(), reason);
}

TEST(TCPSenderTest, SilentPrinterCountsAsReadyThenOnlyReachability) {
  FakePrinter fp;
  fp.SetAnswerStatus(false);
  Timing t = FastTCP();
  t.status_timeout = 600ms;
  t.status_retry_after = 2s;  // the third check must fall inside it even on a busy machine
  TCPSender tcp(t);
  for (int i = 0; i < 2; i++) {
    auto start = Clock::now();
    CheckResult c = tcp.Check({}, fp.Target());
    EXPECT_TRUE(c.Ready());
    EXPECT_FALSE(c.status.known);
    EXPECT_GE(Clock::now() - start, 590ms);  // waited for the answer
  }
  EXPECT_TRUE(tcp.Check({}, fp.Target()).Ready());
  ASSERT_TRUE(testsupport::WaitFor([&] { return fp.Served() == 3; }, 10s));
  EXPECT_EQ(fp.StatusQueries(), 2) << "connection only: no status asked, so no answer waited for";
  // Once the retry period passed, the status is asked again (and a known answer resets it).
  fp.SetAnswerStatus(true);
  fp.SetPaperOut(true);
  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(tcp.Check({}, fp.Target()).error->Text(), "sem etiqueta/papel");
}

// Without SIO_TCP_INFO (wine has none) the sender cannot count what the printer did not take, so
// once the socket buffers took the whole job it cannot tell the failure from a delivery.
constexpr const char* kNoTcpInfo = "wine does not implement SIO_TCP_INFO: nothing counts the bytes the printer did not take";

// A badge is small: the printer's TCP acknowledges all of it at once, whether the printer reads it
// or not. Only the printer's answer after the badge (or, for a printer that never answers the
// status query, its close after reading to the end) counts as taken.
TEST(TCPSenderTest, ABadgeIsDeliveredOnlyOnceThePrinterIsSeenTakingIt) {
  const std::string badge =
      "^XA^CI28^FO20,20^A0N,40,40^FDUm crachá de tamanho comum^FS^FO20,80^A0N,30,30^FDEmpresa^FS^XZ";
  ASSERT_GT(badge.size(), 64u + 3u);
  enum class Outcome { kDelivered, kNotReady, kFailed };
  struct Case {
    const char* name;
    bool answers_status;  // the printer answered "~HS" before the badge
    FakePrinter::Mode mode;
    size_t close_after;
    Outcome want;
  } cases[] = {
      {"answers after the badge", true, FakePrinter::Mode::kNormal, 0, Outcome::kDelivered},
      {"answers, then resets", true, FakePrinter::Mode::kResetAtEnd, 0, Outcome::kDelivered},
      {"stops reading", true, FakePrinter::Mode::kStall, 0, Outcome::kNotReady},
      {"resets after 64 bytes", true, FakePrinter::Mode::kCloseAfter, 64, Outcome::kFailed},
      {"reads the badge and resets without answering", true, FakePrinter::Mode::kCloseAfter, badge.size(),
       Outcome::kFailed},
      {"never answers, closes after the end", false, FakePrinter::Mode::kNormal, 0, Outcome::kDelivered},
      {"never answers, stops reading", false, FakePrinter::Mode::kStall, 0, Outcome::kNotReady},
      {"never answers, resets after 64 bytes", false, FakePrinter::Mode::kCloseAfter, 64, Outcome::kFailed},
      {"never answers, resets at the end", false, FakePrinter::Mode::kResetAtEnd, 0, Outcome::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Under wine a printer's reset reaches the sender as an orderly close and nothing counts the bytes
    // it left unread (no SIO_TCP_INFO), so the rows that turn on a reset run on Linux only.
    const bool turns_on_a_reset = c.mode == FakePrinter::Mode::kCloseAfter ||
                                  (c.mode == FakePrinter::Mode::kResetAtEnd && c.want == Outcome::kFailed);
    if (turns_on_a_reset && testsupport::UnderWine()) continue;
    FakePrinter fp;
    fp.SetAnswerStatus(c.answers_status);
    fp.SetCloseAfterBytes(c.close_after);
    Timing t = FastTCP();
    t.status_timeout = 500ms;
    TCPSender tcp(t);
    EXPECT_EQ(tcp.Check({}, fp.Target()).status.known, c.answers_status);
    fp.SetMode(c.mode);
    auto s = tcp.Send({}, fp.Target(), badge);
    switch (c.want) {
      case Outcome::kDelivered:
        ASSERT_TRUE(s.has_value()) << s.error().Text();
        ASSERT_TRUE(fp.WaitForJobs(1, 10s));
        EXPECT_EQ(fp.Jobs()[0].bytes, badge);
        break;
      case Outcome::kNotReady: {
        ASSERT_FALSE(s.has_value());
        const NotReady* nr = AsNotReady(s.error());
        ASSERT_NE(nr, nullptr) << s.error().Text();
        EXPECT_TRUE(nr->untaken);
        EXPECT_EQ(s.error().Text(), "a impressora " + fp.Target() +
                                        " não confirmou o recebimento em 400ms (travada ou sem ler os dados?)");
        break;
      }
      case Outcome::kFailed:
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(AsNotReady(s.error()), nullptr) << s.error().Text();
        EXPECT_TRUE(s.error().Text().starts_with("erro ao enviar ZPL a " + fp.Target() + ": ")) << s.error().Text();
        break;
    }
  }
}

// A printer that answered the status query and then stops reading is not ready: nothing is sent.
TEST(TCPSenderTest, APrinterThatStopsAnsweringIsNotReady) {
  FakePrinter fp;
  Timing t = FastTCP();
  t.status_timeout = 500ms;
  TCPSender tcp(t);
  ASSERT_TRUE(tcp.Check({}, fp.Target()).Ready());
  fp.SetMode(FakePrinter::Mode::kStall);
  for (int i = 0; i < 3; i++) {  // not given up on as a printer that never answers
    CheckResult c = tcp.Check({}, fp.Target());
    ASSERT_FALSE(c.Ready());
    ASSERT_NE(AsNotReady(*c.error), nullptr);
    EXPECT_EQ(c.error->Text(), "a impressora " + fp.Target() + " parou de responder (travada?)");
  }
  fp.SetMode(FakePrinter::Mode::kNormal);
  EXPECT_TRUE(tcp.Check({}, fp.Target()).Ready());
}

// In a rush the answer that confirmed a badge is the readiness check of the next one: one
// connection per badge. It stands once, and only while it is fresh; a problem in it holds the
// next badge.
TEST(TCPSenderTest, TheAnswerAfterABadgeIsTheNextChecksAnswerOnceWhileFresh) {
  FakePrinter fp;
  Timing t = FastTCP();
  t.status_reuse = 2s;
  TCPSender tcp(t);
  const std::string badge = "^XA^FO20,20^FDrush^FS^XZ";
  ASSERT_TRUE(tcp.Check({}, fp.Target()).Ready());
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(tcp.Send({}, fp.Target(), badge)) << i;
    ASSERT_TRUE(tcp.Check({}, fp.Target()).Ready()) << i;
  }
  ASSERT_TRUE(testsupport::WaitFor([&] { return fp.Served() == 4; }, 10s)) << fp.Served();
  EXPECT_EQ(fp.Connections(), 4) << "one for the first check, then one per badge";
  EXPECT_TRUE(tcp.Check({}, fp.Target()).Ready());  // the answer stood once: this one asks
  ASSERT_TRUE(testsupport::WaitFor([&] { return fp.Served() == 5; }, 10s));

  fp.SetPaperOut(true);  // runs out while the badge goes
  ASSERT_TRUE(tcp.Send({}, fp.Target(), badge));
  CheckResult out = tcp.Check({}, fp.Target());
  ASSERT_FALSE(out.Ready());
  EXPECT_EQ(out.error->Text(), "sem etiqueta/papel");

  fp.SetPaperOut(false);
  ASSERT_TRUE(tcp.Send({}, fp.Target(), badge));
  fp.SetPaperOut(true);
  std::this_thread::sleep_for(2100ms);  // past the reuse: the printer is asked again
  EXPECT_EQ(tcp.Check({}, fp.Target()).error->Text(), "sem etiqueta/papel");
}

TEST(TCPSenderTest, PrinterThatResetsMidJobIsAnOrdinaryError) {
  if (testsupport::UnderWine()) GTEST_SKIP() << kNoTcpInfo;
  FakePrinter fp;
  fp.SetMode(FakePrinter::Mode::kCloseAfter);
  fp.SetCloseAfterBytes(1000);
  TCPSender tcp(FastTCP());
  // Larger than the printer's socket buffers: its TCP cannot have acknowledged the whole job.
  auto s = tcp.Send({}, fp.Target(), std::string(4 << 20, 'Z'));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(AsNotReady(s.error()), nullptr);
  EXPECT_TRUE(s.error().Text().starts_with("erro ao enviar ZPL a ")) << s.error().Text();
}

TEST(TCPSenderTest, StopEndsAStuckSendPromptly) {
  FakePrinter fp;
  fp.SetMode(FakePrinter::Mode::kStall);
  Timing t = FastTCP();
  t.write_timeout = 30s;
  TCPSender tcp(t);
  std::stop_source src;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(150ms);
    src.request_stop();
  });
  auto start = Clock::now();
  auto s = tcp.Send(src.get_token(), fp.Target(), std::string(4 * 1024 * 1024, 'Z'));
  EXPECT_FALSE(s.has_value());
  EXPECT_LT(Clock::now() - start, 3s);  // the write limit is 30 s
}

}  // namespace
}  // namespace printer
