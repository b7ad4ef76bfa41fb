// The default printer as a technician meets it on the agent binary: a mistyped address corrected
// at the next start or through the route takes the badges that waited for it, once each, while a
// job sent to a named printer keeps it; a flood of printer names leaves the agent's thread count as
// it was; an address without its port is refused with the reason; a printer in the settings file
// goes through the route's own check and says when it sets the saved one aside; a printer that
// stops reading, or drops a badge halfway, has no badge called printed that it did not take, and
// prints each once when it is back.

#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"
#include "db/store.h"
#include "fake_printer.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::WaitFor;

constexpr const char* kPrinterKey = "chave-de-impressora-0123456789";

// One agent run with the key, and the calls a technician's tools make.
class PrinterKiosk {
 public:
  PrinterKiosk(const testsupport::TempDir& dir, std::string db) : db_(std::move(db)), agent_(dir) {}

  void Start(const std::vector<std::string>& extra) {
    port_ = testsupport::FreePort();
    std::vector<std::string> args = {"-port", std::to_string(port_), "-db", db_, "-no-browser"};
    args.insert(args.end(), extra.begin(), extra.end());
    agent_.Start(args, {{"AGENT_KEY", kPrinterKey}});
    ASSERT_TRUE(WaitFor([&] { return Healthy(port_); }, 30s)) << agent_.Log();
    api_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    api_->set_read_timeout(20);
  }
  void Stop() {
    agent_.child().Signal(SIGTERM);
    ASSERT_EQ(agent_.child().Wait(20s), 0) << agent_.Log();
  }
  std::pair<int, json> Post(const std::string& path, const json& body) {
    auto r = api_->Post(path, {{"X-Agent-Key", kPrinterKey}}, body.dump(), "application/json");
    if (!r) return {0, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  // The participant's newest job, as the job list shows it.
  json JobOf(const std::string& participant) {
    auto r = api_->Get("/api/v1/print/jobs?limit=500", {{"X-Agent-Key", kPrinterKey}});
    if (!r) return json::object();
    json jobs = json::parse(r->body, nullptr, false);
    if (jobs.is_object() && jobs["jobs"].is_array())
      for (const auto& j : jobs["jobs"])
        if (j.value("participant_id", "") == participant) return j;
    return json::object();
  }
  // Whether that job waits with the wrong address's reason.
  bool HeldAt(const std::string& participant, const std::string& target) {
    json j = JobOf(participant);
    return j.value("status", "") == "QUEUED" && j.value("printer", "") == target &&
           j.value("last_error", "").find("inacessível") != std::string::npos;
  }
  json Get(const std::string& path) {
    auto r = api_->Get(path, {{"X-Agent-Key", kPrinterKey}});
    if (!r) return json::object();
    return json::parse(r->body, nullptr, false);
  }
  bool PrinterReady() {
    json st = Get("/api/v1/status");
    return st.is_object() && st["printer"].is_object() && st["printer"].value("ready", false);
  }
  int Threads() {
    const std::string task = "/proc/" + std::to_string(agent_.child().pid()) + "/task";
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(task), std::filesystem::directory_iterator()));
  }
  std::string Log() const { return agent_.Log(); }

 private:
  std::string db_;
  AgentRun agent_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> api_;
};

TEST(PrinterE2E, ACorrectedDefaultTakesTheWaitingBadgesOnceAndNamedJobsKeepTheirPrinter) {
  testsupport::TempDir dir;
  const std::string db = dir / "data/quillora_agent.db";
  SeedParticipants(db);
  fakes::FakePrinter wrong, right, later;
  wrong.SetMode(fakes::FakePrinter::Mode::kRefuse);  // the mistyped address: nothing answers there
  const std::string typo = wrong.Target();

  // The first start has the mistyped printer: one badge for the default, one sent to that address by name.
  {
    PrinterKiosk kiosk(dir, db);
    ASSERT_NO_FATAL_FAILURE(kiosk.Start({"-printer", typo}));
    EXPECT_EQ(kiosk.Post("/api/v1/checkin", {{"code", "QR-1"}}).first, 200);
    EXPECT_EQ(kiosk.Post("/api/v1/checkin", {{"code", "QR-2"}, {"printer", typo}}).first, 200);
    ASSERT_TRUE(WaitFor([&] { return kiosk.HeldAt("p-1", typo) && kiosk.HeldAt("p-2", typo); }, 30s)) << kiosk.Log();
    ASSERT_NO_FATAL_FAILURE(kiosk.Stop());
  }

  // The next start names the right printer: the default's badge goes there, the named job stays.
  PrinterKiosk kiosk(dir, db);
  ASSERT_NO_FATAL_FAILURE(kiosk.Start({"-printer", right.Target()}));
  ASSERT_TRUE(right.WaitForJobs(1, 30s)) << kiosk.Log();
  EXPECT_TRUE(WaitFor([&] { return kiosk.JobOf("p-1").value("status", "") == "DONE"; }, 10s)) << kiosk.JobOf("p-1");
  EXPECT_EQ(kiosk.JobOf("p-1")["printer"], right.Target());

  // The technician types the wrong address into the route, a visitor checks in, the technician corrects it.
  EXPECT_EQ(kiosk.Post("/api/v1/printer/default", {{"target", typo}}).first, 200);
  EXPECT_EQ(kiosk.Post("/api/v1/checkin", {{"code", "QR-3"}}).first, 200);
  ASSERT_TRUE(WaitFor([&] { return kiosk.HeldAt("p-3", typo); }, 30s)) << kiosk.JobOf("p-3");
  auto fixed = kiosk.Post("/api/v1/printer/default", {{"target", later.Target()}});
  EXPECT_EQ(fixed.first, 200) << fixed.second;
  // Due at once there: not after the 3 s the wrong address's refusals put between its looks.
  ASSERT_TRUE(later.WaitForJobs(1, 30s)) << kiosk.Log();
  EXPECT_TRUE(WaitFor([&] { return kiosk.JobOf("p-3").value("status", "") == "DONE"; }, 10s)) << kiosk.JobOf("p-3");
  EXPECT_EQ(kiosk.JobOf("p-3")["printer"], later.Target());
  EXPECT_TRUE(kiosk.HeldAt("p-2", typo)) << kiosk.JobOf("p-2");
  ASSERT_NO_FATAL_FAILURE(kiosk.Stop());

  // Each badge once, at the printer in force when it went out.
  EXPECT_EQ(right.JobCount(), 1u);
  EXPECT_EQ(later.JobCount(), 1u);
  EXPECT_EQ(wrong.JobCount(), 0u);
  EXPECT_EQ(QueryText(db, "SELECT status || ' ' || printer FROM print_jobs WHERE participant_id = 'p-2'"),
            "QUEUED " + typo);
}

TEST(PrinterE2E, AFloodOfPrinterNamesLeavesTheThreadCountAsItWasAndAnAddressNeedsItsPort) {
  testsupport::TempDir dir;
  const std::string db = dir / "data/quillora_agent.db";
  SeedParticipants(db);
  fakes::FakePrinter printer;
  PrinterKiosk kiosk(dir, db);
  ASSERT_NO_FATAL_FAILURE(kiosk.Start({"-printer", printer.Target()}));
  const json zpl = "^XA^FO20,20^A0N,30,30^FDFila^FS^XZ";
  // Queues that are not installed: their jobs wait for them.
  EXPECT_EQ(kiosk.Post("/api/v1/print", {{"zpl", zpl}, {"printer", "fila-0"}}).first, 202);
  EXPECT_EQ(kiosk.Post("/api/v1/checkin", {{"code", "QR-1"}}).first, 200);
  ASSERT_TRUE(printer.WaitForJobs(1, 30s)) << kiosk.Log();
  const int before = kiosk.Threads();
  for (int i = 1; i <= 200; i++) {
    auto [status, body] = kiosk.Post("/api/v1/print", {{"zpl", zpl}, {"printer", "fila-" + std::to_string(i)}});
    ASSERT_EQ(status, 202) << body;
  }
  // The badge of the next visitor still reaches the default printer.
  EXPECT_EQ(kiosk.Post("/api/v1/checkin", {{"code", "QR-2"}}).first, 200);
  ASSERT_TRUE(printer.WaitForJobs(2, 30s)) << kiosk.Log();
  EXPECT_LE(kiosk.Threads(), before + 3) << "antes: " << before;

  // An address without its port is no queue name: refused, and the default stays.
  auto refused = kiosk.Post("/api/v1/printer/default", {{"target", "192.168.1.150"}});
  EXPECT_EQ(refused.first, 400);
  EXPECT_EQ(refused.second.value("error", ""), "destino de impressora inválido");
  EXPECT_EQ(refused.second.value("reason", ""),
            "falta a porta no endereço 192.168.1.150: escreva-o com a porta, como 192.168.1.150:9100");
  EXPECT_NE(kiosk.Log().find("⚠️ Impressora padrão recusada \"192.168.1.150\": falta a porta no endereço"),
            std::string::npos)
      << kiosk.Log();
  auto print = kiosk.Post("/api/v1/print", {{"zpl", zpl}, {"printer", "192.168.1.150"}});
  EXPECT_EQ(print.first, 400) << print.second;
  ASSERT_NO_FATAL_FAILURE(kiosk.Stop());
  EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM agent_config WHERE key = 'default_printer'"), "0");
  EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM print_jobs WHERE printer = '192.168.1.150'"), "0");
}

// The badges a printer printed whole that carry this text (a participant's QR code).
size_t PrintedFor(const fakes::FakePrinter& printer, const std::string& name) {
  size_t n = 0;
  for (const auto& job : printer.Jobs()) n += job.complete && job.bytes.find(name) != std::string::npos;
  return n;
}

TEST(PrinterE2E, APrinterThatStopsReadingHoldsItsBadgesAndPrintsEachOnceWhenSwitchedBackOn) {
  testsupport::TempDir dir;
  const std::string db = dir / "data/quillora_agent.db";
  SeedParticipants(db, 7);
  fakes::FakePrinter printer;
  PrinterKiosk kiosk(dir, db);
  ASSERT_NO_FATAL_FAILURE(kiosk.Start({"-printer", printer.Target()}));
  EXPECT_EQ(kiosk.Post("/api/v1/checkin", {{"code", "QR-1"}}).first, 200);
  ASSERT_TRUE(WaitFor([&] { return kiosk.JobOf("p-1").value("status", "") == "DONE"; }, 30s)) << kiosk.Log();
  ASSERT_TRUE(kiosk.PrinterReady());

  // The printer hangs: it still accepts connections but reads nothing.
  printer.SetMode(fakes::FakePrinter::Mode::kStall);
  const std::vector<std::string> stalled = {"p-2", "p-3", "p-4", "p-5", "p-6"};
  for (size_t i = 0; i < stalled.size(); i++)
    EXPECT_EQ(kiosk.Post("/api/v1/checkin", {{"code", "QR-" + std::to_string(i + 2)}}).first, 200);
  // Every badge has been looked at: printed, or waiting with the printer's reason.
  auto looked_at = [&] {
    for (const auto& p : stalled) {
      json j = kiosk.JobOf(p);
      if (j.value("status", "") != "DONE" && j.value("last_error", "").empty()) return false;
    }
    return true;
  };
  ASSERT_TRUE(WaitFor(looked_at, 60s)) << kiosk.Log();
  for (const auto& p : stalled) EXPECT_NE(kiosk.JobOf(p).value("status", ""), "DONE") << p << ": " << kiosk.JobOf(p);
  EXPECT_FALSE(kiosk.PrinterReady()) << kiosk.Get("/api/v1/status");

  // Switched off, then on again: what it held is gone, and every waiting badge comes out once.
  printer.SetMode(fakes::FakePrinter::Mode::kRefuse);
  auto off = [&] { return kiosk.JobOf("p-2").value("last_error", "").find("inacessível") != std::string::npos; };
  ASSERT_TRUE(WaitFor(off, 60s)) << kiosk.JobOf("p-2");
  printer.SetMode(fakes::FakePrinter::Mode::kNormal);
  auto all_done = [&] {
    for (const auto& p : stalled)
      if (kiosk.JobOf(p).value("status", "") != "DONE") return false;
    return true;
  };
  ASSERT_TRUE(WaitFor(all_done, 60s)) << kiosk.Log();
  EXPECT_TRUE(kiosk.PrinterReady());

  // A printer that drops the connection after the first 64 bytes of a badge did not print it.
  printer.SetCloseAfterBytes(64);
  printer.SetMode(fakes::FakePrinter::Mode::kCloseAfter);
  EXPECT_EQ(kiosk.Post("/api/v1/checkin", {{"code", "QR-7"}}).first, 200);
  auto tried = [&] {
    json j = kiosk.JobOf("p-7");
    return j.value("status", "") == "DONE" || j.value("attempts", 0) >= 1;
  };
  ASSERT_TRUE(WaitFor(tried, 60s)) << kiosk.Log();
  EXPECT_NE(kiosk.JobOf("p-7").value("status", ""), "DONE") << kiosk.JobOf("p-7");
  printer.SetMode(fakes::FakePrinter::Mode::kNormal);
  ASSERT_TRUE(WaitFor([&] { return kiosk.JobOf("p-7").value("status", "") == "DONE"; }, 60s)) << kiosk.Log();
  ASSERT_NO_FATAL_FAILURE(kiosk.Stop());

  for (int i = 1; i <= 7; i++) EXPECT_EQ(PrintedFor(printer, "QR-" + std::to_string(i)), 1u) << "p-" << i;
  // The cloud hears of a printed badge only for the ones the printer took: all of them by now.
  EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM pending_checkins WHERE print_status = 'SUCCESS'"), "7");
}

// Saves `target` as the default printer, as the printer route does.
void SavePrinter(const std::string& db, const std::string& target) {
  auto store = db::InitLocalDB(db);
  ASSERT_TRUE(store) << store.error().Text();
  ASSERT_TRUE((*store)->SaveConfig("default_printer", target));
  (*store)->Close();
}

// A printer in the settings file that the printer route would refuse (an address without its port)
// is not taken as a queue name: the log says why, with the file and line, and the printer saved
// through the route prints the badges.
TEST(PrinterE2E, APrinterInTheSettingsFileTheRouteWouldRefuseGivesWayToTheSavedOne) {
  testsupport::TempDir dir;
  const std::string db = dir / "data/quillora_agent.db";
  SeedParticipants(db);
  fakes::FakePrinter saved;
  ASSERT_NO_FATAL_FAILURE(SavePrinter(db, saved.Target()));
  testsupport::WriteFile(dir / ".env", "AGENT_PRINTER=192.168.1.150\n");
  PrinterKiosk kiosk(dir, db);
  ASSERT_NO_FATAL_FAILURE(kiosk.Start({}));
  EXPECT_EQ(kiosk.Post("/api/v1/checkin", {{"code", "QR-1"}}).first, 200);
  EXPECT_TRUE(saved.WaitForJobs(1, 30s)) << kiosk.Log();
  ASSERT_NO_FATAL_FAILURE(kiosk.Stop());
  const std::string log = kiosk.Log();
  EXPECT_NE(log.find("⚠️ Configuração (" + (dir / ".env") +
                     ", linha 1): AGENT_PRINTER=\"192.168.1.150\" não serve como impressora: falta a porta no "
                     "endereço 192.168.1.150"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("🖨️ Impressora padrão restaurada da configuração salva: " + saved.Target()), std::string::npos)
      << log;
  EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM print_jobs WHERE printer = '192.168.1.150'"), "0");
}

// A usable printer in the settings file wins over the one saved through the route at every start:
// the log says so at the start, and the route's answer says that the file's printer returns at the
// next start.
TEST(PrinterE2E, APrinterInTheSettingsFileThatSetsTheSavedOneAsideSaysSo) {
  testsupport::TempDir dir;
  const std::string db = dir / "data/quillora_agent.db";
  SeedParticipants(db);
  fakes::FakePrinter saved, fromFile;
  ASSERT_NO_FATAL_FAILURE(SavePrinter(db, saved.Target()));
  testsupport::WriteFile(dir / ".env", "# impressora da entrada\nAGENT_PRINTER=" + fromFile.Target() + "\n");
  PrinterKiosk kiosk(dir, db);
  ASSERT_NO_FATAL_FAILURE(kiosk.Start({}));
  const std::string pinned = "AGENT_PRINTER=\"" + fromFile.Target() + "\" (" + (dir / ".env") + ", linha 2)";
  EXPECT_NE(kiosk.Log().find("🖨️ A impressora salva \"" + saved.Target() + "\" fica de lado: " + pinned +
                             " vale a cada início do agente."),
            std::string::npos)
      << kiosk.Log();
  EXPECT_EQ(kiosk.Post("/api/v1/checkin", {{"code", "QR-1"}}).first, 200);
  EXPECT_TRUE(fromFile.WaitForJobs(1, 30s)) << kiosk.Log();

  auto chosen = kiosk.Post("/api/v1/printer/default", {{"target", saved.Target()}});
  EXPECT_EQ(chosen.first, 200) << chosen.second;
  EXPECT_EQ(chosen.second.value("default", ""), saved.Target());
  EXPECT_EQ(chosen.second.value("notice", ""),
            "A impressora escolhida vale até o agente reiniciar: no próximo início volta a valer " + pinned + ".");
  ASSERT_NO_FATAL_FAILURE(kiosk.Stop());
}

}  // namespace
}  // namespace agenttest
