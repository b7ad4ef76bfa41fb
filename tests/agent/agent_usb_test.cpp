// The agent binary with a USB printer: the fake printer's driver entries below the simulated root,
// the diagnostics commands, and badges that wait for an unplugged printer, print once when it is
// back, come out in EPL2 for an EPL-only printer, ZPL that goes at once to a printer naming no
// model or maker but never to an EPL-only one, and a stop that does not wait for a stalled one.

#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"
#include "usb_double.h"
#include "usb_fake_printer.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

constexpr const char* kKey = "chave-de-teste-0123456789";


TEST(AgentUSB, DiagnosticsCommands) {
  TempDir dir;
  AgentRun none(dir);
  ASSERT_EQ(none.RunToEnd({"-usb-raw", "~HS"}, 20s), 0);
  EXPECT_EQ(none.Out(), "nenhuma impressora USB detectada\n");
  ASSERT_EQ(none.RunToEnd({"-usb-diag"}, 20s), 0);
  EXPECT_EQ(none.Out(),
            "Nenhuma impressora USB detectada pelo Windows.\n"
            "  -> confira o cabo, a energia da impressora e se o Windows a reconhece\n"
            "     (Gerenciador de Dispositivos > Controladoras USB > 'Suporte a Impressão USB').\n");

  usbtest::FakeUSBPrinter fake(dir / "sim");
  AgentRun agent(dir);
  ASSERT_EQ(agent.RunToEnd({"-usb-raw", "~HS"}, 20s), 0);
  std::string hs = usbtest::kReadyHS;
  EXPECT_EQ(agent.Out(), "comando: \"~HS\"\nresposta (" + std::to_string(hs.size()) +
                             " bytes, erro=<nil>):\n\"\\x02030,0,0,1245,000,0,0,0,000,0,0,0\\x03\\r\\n\\x02000,0,0,0,0,2,6,0,"
                             "00000000,1,000\\x03\\r\\n\\x021234,0\\x03\\r\\n\"\n--- texto ---\n" + hs + "\n");

  ASSERT_EQ(agent.RunToEnd({"-usb-diag"}, 30s), 0);
  EXPECT_EQ(agent.Out(),
            "1 impressora(s) USB detectada(s):\n"
            "\n[1] Impressora Zebra (USB, PID 0081)\n"
            "    VID:PID      0A5F:0081 (Zebra)\n"
            "    Serial/Inst. ZBR123\n"
            "    Porta        USB001\n"
            "    Caminho      \\\\?\\usb#vid_0a5f&pid_0081#ZBR123#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\n"
            "    Modelo       ZD220 | fabricante Zebra Technologies | 203 dpi | firmware V84.20.18Z\n"
            "    Linguagens   ZPL, EPL\n"
            "    Device ID    MFG:Zebra Technologies;CMD:ZPL,EPL;MDL:ZD220-203dpi ZPL;\n"
            "    Status porta  indisponível\n"
            "    Status ~HS    pronto=true problema=\"\"\n");
  EXPECT_EQ(usbtest::Occurrences(fake.Printed(), "^XA"), 0u) << "o diagnóstico imprimiu algo";
}

class AgentUSBRun : public ::testing::Test {
 protected:
  void StartAgent() {
    SeedParticipants(db_);
    agent_.Start({"-port", std::to_string(port_), "-db", db_, "-no-browser", "-printer", "usb", "-agent-key", kKey});
    ASSERT_TRUE(testsupport::WaitFor([&] { return Healthy(port_); }, 20s)) << agent_.Log();
  }
  bool CheckIn(const std::string& code) {
    httplib::Client api("127.0.0.1", port_);
    api.set_read_timeout(20);
    auto r = api.Post("/api/v1/checkin", {{"X-Agent-Key", kKey}}, R"({"code":")" + code + R"("})", "application/json");
    return r && r->status == 200;
  }
  std::string JobField(const std::string& field) {
    return QueryText(db_, "SELECT " + field + " FROM print_jobs WHERE participant_id='p-1'");
  }

  TempDir dir_;
  std::string db_ = dir_ / "data/quillora_agent.db";
  int port_ = testsupport::FreePort();
  AgentRun agent_{dir_};
};

// The fake device reads what the agent wrote on a thread of its own, so a badge shows in it a
// moment after the write that made its job DONE.
bool PrintedSoon(const usbtest::FakeUSBPrinter& fake, const std::string& text) {
  return testsupport::WaitFor([&] { return fake.Printed().find(text) != std::string::npos; }, 10s);
}

TEST_F(AgentUSBRun, UnpluggedPrinterHoldsTheBadgeWhichPrintsOnceWhenBack) {
  usbtest::FakeUSBPrinter fake(dir_ / "sim");
  StartAgent();
  EXPECT_TRUE(agent_.WaitForLog("🖨️ Impressora alvo: usb", 5s)) << agent_.Log();
  ASSERT_TRUE(agent_.WaitForLog("[USB] Modelo identificado: Zebra ZD220 (203 dpi)", 20s)) << agent_.Log();

  fake.Unplug();
  ASSERT_TRUE(agent_.WaitForLog("[USB] Impressora desconectada: Zebra ZD220 (203 dpi)", 20s)) << agent_.Log();
  ASSERT_TRUE(CheckIn("QR-1"));
  ASSERT_TRUE(testsupport::WaitFor([&] { return !JobField("last_error").empty(); }, 20s)) << agent_.Log();
  EXPECT_EQ(JobField("status"), "QUEUED");
  EXPECT_EQ(JobField("attempts"), "0");
  EXPECT_EQ(JobField("last_error"), "nenhuma impressora USB detectada: plugue a Zebra no USB e ligue-a");

  fake.Replug();
  ASSERT_TRUE(testsupport::WaitFor([&] { return JobField("status") == "DONE"; }, 30s)) << agent_.Log();
  std::this_thread::sleep_for(500ms);
  const std::string zpl = JobField("zpl");
  ASSERT_FALSE(zpl.empty());
  EXPECT_EQ(usbtest::Occurrences(fake.Printed(), zpl), 1u);

  agent_.child().Signal(SIGTERM);
  EXPECT_EQ(agent_.child().Wait(15s), 0) << agent_.Log();
}

TEST_F(AgentUSBRun, EPLOnlyPrinterGetsAnEPLBadge) {
  usbtest::FakeUSBPrinterOptions epl;
  epl.ieee1284 = "MFG:Zebra Technologies;CMD:EPL;MDL:GK420d;";
  epl.hi_answer = "";  // an EPL printer does not answer ~HI
  usbtest::FakeUSBPrinter fake(dir_ / "sim", epl);
  StartAgent();
  ASSERT_TRUE(agent_.WaitForLog("[USB] Modelo identificado: Zebra GK420d — modo EPL (sem ZPL)", 30s)) << agent_.Log();
  ASSERT_TRUE(CheckIn("QR-1"));
  ASSERT_TRUE(testsupport::WaitFor([&] { return JobField("status") == "DONE"; }, 30s)) << agent_.Log();
  EXPECT_TRUE(PrintedSoon(fake, "P1")) << fake.Printed();
  const std::string printed = fake.Printed();
  EXPECT_EQ(usbtest::Occurrences(printed, "^XA"), 0u) << printed;
  agent_.child().Signal(SIGTERM);
  EXPECT_EQ(agent_.child().Wait(15s), 0) << agent_.Log();
}

// A ZPL job for a printer that names no model or maker prints once, at its first delivery (well
// inside the bound of a failing identification); one for an EPL-only printer stays held without
// spending an attempt, while that printer's own badge comes out in EPL2.
struct ZPLCase {
  const char* name;
  std::string ieee1284;
  std::string hi_answer;
  std::string seen;  // the monitor's line once it knows the printer
  bool zpl_prints;
};
void PrintTo(const ZPLCase& c, std::ostream* os) { *os << c.name; }

class AgentUSBZPL : public AgentUSBRun, public ::testing::WithParamInterface<ZPLCase> {
 protected:
  // The id of a raw ZPL job queued through the API.
  std::string PrintZPL(const std::string& zpl) {
    httplib::Client api("127.0.0.1", port_);
    api.set_read_timeout(20);
    auto r = api.Post("/api/v1/print", {{"X-Agent-Key", kKey}}, nlohmann::json{{"zpl", zpl}}.dump(), "application/json");
    if (!r || r->status != 202) return "";
    return nlohmann::json::parse(r->body)["job"]["id"].get<std::string>();
  }
  std::string RawJob(const std::string& id, const std::string& field) {
    return QueryText(db_, "SELECT " + field + " FROM print_jobs WHERE id='" + id + "'");
  }
};

TEST_P(AgentUSBZPL, ZPLGoesToAPrinterThatNamesNothingAndNeverToAnEPLOnlyOne) {
  const ZPLCase& c = GetParam();
  usbtest::FakeUSBPrinterOptions opts;
  opts.ieee1284 = c.ieee1284;
  opts.hi_answer = c.hi_answer;
  usbtest::FakeUSBPrinter fake(dir_ / "sim", opts);
  StartAgent();
  ASSERT_TRUE(agent_.WaitForLog(c.seen, 30s)) << agent_.Log();

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(CheckIn("QR-1"));
  const std::string raw = PrintZPL("^XA^FO20,20^FDcracha avulso^FS^XZ");
  ASSERT_FALSE(raw.empty());
  ASSERT_TRUE(testsupport::WaitFor([&] { return JobField("status") == "DONE"; }, 30s)) << agent_.Log();
  if (c.zpl_prints) {
    ASSERT_TRUE(testsupport::WaitFor([&] { return RawJob(raw, "status") == "DONE"; }, 30s)) << agent_.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // the bound of a failing identification
    std::this_thread::sleep_for(500ms);
    const std::string badge = JobField("zpl");
    ASSERT_NE(badge.find("^XA"), std::string::npos) << badge;
    EXPECT_EQ(usbtest::Occurrences(fake.Printed(), badge), 1u);
    EXPECT_EQ(usbtest::Occurrences(fake.Printed(), "^FDcracha avulso^FS"), 1u);
    EXPECT_EQ(usbtest::Occurrences(agent_.Log(), "os crachás ZPL seguem para ela (ZPL é o padrão)."), 1u) << agent_.Log();
  } else {
    ASSERT_TRUE(testsupport::WaitFor([&] { return RawJob(raw, "last_error").find("não entende ZPL") != std::string::npos; }, 30s))
        << RawJob(raw, "last_error") << "\n" << agent_.Log();
    EXPECT_EQ(RawJob(raw, "status"), "QUEUED");
    EXPECT_EQ(RawJob(raw, "attempts"), "0");
    EXPECT_TRUE(PrintedSoon(fake, "P1")) << fake.Printed();  // the check-in's EPL2 badge
    const std::string printed = fake.Printed();
    EXPECT_EQ(usbtest::Occurrences(printed, "^XA"), 0u) << printed;
  }
  agent_.child().Signal(SIGTERM);
  EXPECT_EQ(agent_.child().Wait(15s), 0) << agent_.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Printers, AgentUSBZPL,
    ::testing::Values(ZPLCase{"NoModelNoMaker", "CLS:PRINTER;DES:Impressora de etiquetas;", "",
                              "[USB] Impressora detectada: Impressora Zebra (USB, PID 0081)", true},
                      ZPLCase{"EPLOnly", "MFG:Zebra Technologies;CMD:EPL;MDL:GK420d;", "",
                              "[USB] Modelo identificado: Zebra GK420d — modo EPL (sem ZPL)", false}),
    [](const ::testing::TestParamInfo<ZPLCase>& info) { return std::string(info.param.name); });

TEST_F(AgentUSBRun, StopsPromptlyWhileThePrinterStalls) {
  usbtest::FakeUSBPrinter fake(dir_ / "sim");
  StartAgent();
  ASSERT_TRUE(agent_.WaitForLog("[USB] Modelo identificado:", 20s)) << agent_.Log();
  fake.SetStalled(true);
  ASSERT_TRUE(CheckIn("QR-1"));
  ASSERT_TRUE(testsupport::WaitFor([&] { return JobField("status") == "PRINTING"; }, 20s)) << agent_.Log();
  auto start = std::chrono::steady_clock::now();
  agent_.child().Signal(SIGTERM);
  auto st = agent_.child().Wait(15s);
  ASSERT_TRUE(st.has_value()) << "o agente não parou a tempo\n" << agent_.Log();
  EXPECT_EQ(*st, 0) << agent_.Log();
  // Well inside the service manager's patience (the 20 s write limit was not waited out).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_NE(agent_.Log().find("👋 Agente encerrado."), std::string::npos);
}

}  // namespace
}  // namespace agenttest
