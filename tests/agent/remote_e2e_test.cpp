// Remote print orders end to end through the agent's real print bridge: the agent binary paired
// with the fake-cloud program, printing on a fake printer. An order is printed and reported once
// across a kill at the worst moments, and a stop during the long poll is prompt.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud_program.h"
#include "fake_printer.h"

namespace agenttest {

void SeedPairedDatabase(const std::string& db, const std::string& token);

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::TempDir;
using testsupport::WaitFor;

constexpr const char* kOrdersKey = "chave-de-pedidos-0123456789";

struct Rig {
  TempDir dir;
  CloudProgram cloud{dir, {"-event-id", "ev-1"}};
  fakes::FakePrinter printer;
  std::string db = dir / "data/agent.db";
  Agent agent{dir, db, kOrdersKey};
  Rig() { SeedPairedDatabase(db, cloud.Token()); }
  void Start() { agent.Start(cloud.URL(), {"-printer", printer.Target()}); }
  std::string JobStatus(const std::string& order) {
    return QueryText(db, "SELECT j.status FROM remote_jobs r JOIN print_jobs j ON j.id = r.local_id WHERE r.remote_id = '" +
                             order + "'");
  }
  json ResultsOf(const std::string& order) { return cloud.Results().value(order, json::array()); }
};

TEST(RemoteE2E, KilledWhileTheResultFailsReportsOnceAfterTheRestart) {
  Rig rig;
  rig.cloud.Script({{"method", "POST"}, {"path", "/api/v1/agent/jobs/o-1/result"}, {"status", 500}, {"times", -1}});
  rig.Start();
  rig.cloud.Offer({{"id", "o-1"}, {"kind", "RAW"}, {"zpl", "^XA^FO10,10^FDremoto^FS^XZ"}});
  ASSERT_TRUE(rig.printer.WaitForJobs(1, 30s)) << rig.agent.Log();
  EXPECT_NE(rig.printer.Jobs()[0].bytes.find("^FDremoto^FS"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return rig.JobStatus("o-1") == "DONE"; }, 15s)) << rig.agent.Log();
  // At least one report pass has met the failing result route.
  ASSERT_TRUE(WaitFor([&] { return rig.agent.Log().find("o-1") != std::string::npos; }, 5s));
  std::this_thread::sleep_for(2s);
  rig.agent.Kill();
  rig.cloud.ClearScripts();
  rig.Start();
  ASSERT_TRUE(WaitFor([&] { return !rig.ResultsOf("o-1").empty(); }, 30s)) << rig.agent.Log();
  std::this_thread::sleep_for(3s);  // two more report passes: nothing is sent again
  EXPECT_EQ(rig.ResultsOf("o-1"), json::array({{{"status", "DONE"}, {"error", ""}}}));
  EXPECT_EQ(rig.printer.JobCount(), 1u);
  rig.agent.Stop();
}

TEST(RemoteE2E, KilledAfterAcceptingWhileThePrinterRefuses) {
  Rig rig;
  rig.printer.SetMode(fakes::FakePrinter::Mode::kRefuse);
  rig.Start();
  rig.cloud.Offer({{"id", "o-2"}, {"kind", "TEST"}, {"zpl", ""}});
  ASSERT_TRUE(WaitFor([&] { return !rig.JobStatus("o-2").empty(); }, 30s)) << rig.agent.Log();
  rig.agent.Kill();
  EXPECT_EQ(rig.printer.JobCount(), 0u);
  rig.printer.SetMode(fakes::FakePrinter::Mode::kNormal);
  rig.Start();
  ASSERT_TRUE(rig.printer.WaitForJobs(1, 30s)) << rig.agent.Log();
  EXPECT_NE(rig.printer.Jobs()[0].bytes.find("TESTE QUILLORA"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return !rig.ResultsOf("o-2").empty(); }, 30s)) << rig.agent.Log();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(rig.ResultsOf("o-2"), json::array({{{"status", "DONE"}, {"error", ""}}}));
  EXPECT_EQ(rig.printer.JobCount(), 1u);
  rig.agent.Stop();
}

TEST(RemoteE2E, RefusedOrderIsReportedWithTheBridgeText) {
  Rig rig;
  rig.Start();
  rig.cloud.Offer({{"id", "o-3"}, {"kind", "RAW"}, {"zpl", "   "}});
  ASSERT_TRUE(WaitFor([&] { return !rig.ResultsOf("o-3").empty(); }, 30s)) << rig.agent.Log();
  EXPECT_EQ(rig.ResultsOf("o-3")[0], json({{"status", "FAILED"}, {"error", "A etiqueta veio vazia."}}));
  EXPECT_EQ(rig.printer.JobCount(), 0u);
  rig.agent.Stop();
}

TEST(RemoteE2E, StopDuringTheLongPollIsPrompt) {
  Rig rig;
  rig.Start();
  std::this_thread::sleep_for(2s);  // the puller is holding a long poll by now
  EXPECT_LT(rig.agent.Stop(), 8s);
}

}  // namespace
}  // namespace agenttest
