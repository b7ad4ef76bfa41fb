// The agent binary started and stopped as an operator would: configuration from a `.env` file,
// the start-up lines, an orderly stop on SIGTERM that leaves the database whole, and the agent key
// kept private and reused.

#include <signal.h>
#include <sys/stat.h>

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
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr const char* kKey = "chave-de-teste-0123456789";
constexpr const char* kReady = "🚀 Tela local do totem em http://127.0.0.1:";

TEST(AgentE2E, StartsFromDotEnvChecksInPrintsStopsCleanlyAndKeepsItsKey) {
  TempDir dir;
  std::string db = dir / "data/quillora_agent.db";
  SeedParticipants(db);
  fakes::FakePrinter printer;
  // Quotes around the value, blanks around the equals sign: the file's own rules.
  WriteFile(dir / ".env", std::string("# configuração local\nAGENT_KEY = \"") + kKey + "\"\n");

  int port = testsupport::FreePort();
  AgentRun agent(dir);
  agent.Start({"-port", std::to_string(port), "-db", db, "-no-browser", "-printer", printer.Target()});
  ASSERT_TRUE(testsupport::WaitFor([&] { return Healthy(port); }, 20s)) << agent.Log();
  EXPECT_TRUE(agent.WaitForLog(kReady + std::to_string(port), 5s)) << agent.Log();

  httplib::Client api("127.0.0.1", port);
  api.set_read_timeout(10);
  auto health = api.Get("/health");
  ASSERT_TRUE(health);
  auto h = nlohmann::json::parse(health->body);
  EXPECT_EQ(h.value("agent_version", ""), "1.4.45") << health->body;

  // The key guards the API.
  auto denied = api.Get("/api/v1/print/jobs");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);

  // A scanned QR code checks the participant in and the badge reaches the printer.
  httplib::Headers withKey{{"X-Agent-Key", kKey}};
  auto checkin = api.Post("/api/v1/checkin", withKey, R"({"code":"QR-1"})", "application/json");
  ASSERT_TRUE(checkin);
  EXPECT_EQ(checkin->status, 200) << checkin->body;
  ASSERT_TRUE(printer.WaitForJobs(1, 20s)) << agent.Log();
  EXPECT_NE(printer.Jobs()[0].bytes.find("^XA"), std::string::npos);

  // A live event stream left open must not hold the stop back.
  httplib::Client live("127.0.0.1", port);
  live.set_read_timeout(30);
  std::thread liveReader([&] {
    live.Get("/api/v1/live", withKey, [](const char*, size_t) { return true; });
  });
  std::this_thread::sleep_for(200ms);

  agent.child().Signal(SIGTERM);
  auto status = agent.child().Wait(12s);
  liveReader.join();
  ASSERT_TRUE(status.has_value()) << "o agente não parou a tempo\n" << agent.Log();
  EXPECT_EQ(*status, 0) << agent.Log();

  std::string log = agent.Log();
  std::string bad;
  EXPECT_TRUE(AllLinesHaveTimePrefix(log, &bad)) << bad;
  const char* inOrder[] = {
      "=====================================================",
      ">>> Quillora Hardware & Totem Agent v1.4.45 (Offline-First) <<<",
      "[LocalDB] Storage SQLite local montado com sucesso.",
      "🖨️ Impressora alvo: ",
      "🌐 Cloud/Edge API URL: ",
      "⏳ Totem aguardando pareamento com a nuvem",
      kReady,
      "🛑 Encerrando o agente graciosamente...",
      "👋 Agente encerrado.",
      "[LocalDB] Conexão com SQLite local encerrada.",
  };
  size_t at = 0;
  for (const char* line : inOrder) {
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "faltou, nesta ordem: " << line << "\n" << log;
    at = found;
  }
  EXPECT_EQ(log.find("🔑 Chave do agente gerada."), std::string::npos);
  EXPECT_EQ(log.find(kKey), std::string::npos) << "a chave apareceu no log";

  // The key file: exactly the key, private to its owner.
  std::string keyFile = dir / "data/agent_key.txt";
  EXPECT_EQ(ReadFile(keyFile), std::string(kKey) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The write-ahead log was checkpointed at close and the file is whole.
  std::string wal = db + "-wal";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
  EXPECT_EQ(QueryText(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(QueryText(db, "SELECT value FROM agent_config WHERE key='agent_key'"), kKey);
  // The answered check-in survived with its flag, its pending upload and its printed job.
  EXPECT_EQ(QueryText(db, "SELECT checked_in FROM offline_participants WHERE id='p-1'"), "1");
  EXPECT_EQ(QueryText(db, "SELECT print_status FROM pending_checkins WHERE participant_id='p-1'"), "SUCCESS");
  EXPECT_EQ(QueryText(db, "SELECT status FROM print_jobs WHERE participant_id='p-1'"), "DONE");

  // A second start without any key reuses the stored one.
  std::filesystem::remove(dir / ".env");
  ::chmod(keyFile.c_str(), 0644);
  AgentRun again(dir);
  int port2 = testsupport::FreePort();
  again.Start({"-port", std::to_string(port2), "-db", db, "-no-browser"});
  ASSERT_TRUE(testsupport::WaitFor([&] { return Healthy(port2); }, 20s)) << again.Log();
  again.child().Signal(SIGINT);
  ASSERT_EQ(again.child().Wait(12s), 0) << again.Log();
  EXPECT_EQ(again.Log().find("🔑 Chave do agente gerada."), std::string::npos);
  EXPECT_EQ(ReadFile(keyFile), std::string(kKey) + "\n");
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a permissão antiga do arquivo ficou";
}

TEST(AgentE2E, GeneratesAKeyWhenNoneExists) {
  TempDir dir;
  std::string db = dir / "data/quillora_agent.db";
  AgentRun agent(dir);
  int port = testsupport::FreePort();
  agent.Start({"-port", std::to_string(port), "-db", db, "-no-browser"});
  ASSERT_TRUE(testsupport::WaitFor([&] { return Healthy(port); }, 20s)) << agent.Log();
  agent.child().Signal(SIGTERM);
  ASSERT_EQ(agent.child().Wait(12s), 0);
  std::string key = ReadFile(dir / "data/agent_key.txt");
  ASSERT_EQ(key.size(), 49u);
  EXPECT_NE(agent.Log().find("🔑 Chave do agente gerada."), std::string::npos);
  EXPECT_EQ(agent.Log().find(key.substr(0, 48)), std::string::npos);
}

TEST(AgentE2E, TheSavedPrinterIsRestoredUnlessThisRunNamesOne) {
  TempDir dir;
  std::string db = dir / "data/quillora_agent.db";
  {
    std::filesystem::create_directories(dir / "data");
    auto store = db::InitLocalDB(db);
    ASSERT_TRUE(store) << store.error().Text();
    ASSERT_TRUE((*store)->SaveConfig("default_printer", "Sala Salva"));
    (*store)->Close();
  }
  const std::string restored = "🖨️ Impressora padrão restaurada da configuração salva: Sala Salva";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string target;
  } cases[] = {
      {"nothing named", {}, {}, "Sala Salva"},
      {"the -printer flag", {"-printer", "Balcao"}, {}, "Balcao"},
      {"AGENT_PRINTER", {}, {{"AGENT_PRINTER", "Recepcao"}}, "Recepcao"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRun agent(dir);
    int port = testsupport::FreePort();
    std::vector<std::string> args = {"-port", std::to_string(port), "-db", db, "-no-browser"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    agent.Start(args, c.env);
    ASSERT_TRUE(agent.WaitForLog("🖨️ Impressora alvo: ", 20s)) << agent.Log();
    agent.child().Signal(SIGTERM);
    ASSERT_EQ(agent.child().Wait(12s), 0) << agent.Log();
    EXPECT_NE(agent.Log().find("🖨️ Impressora alvo: " + c.target + "\n"), std::string::npos) << agent.Log();
    EXPECT_EQ(agent.Log().find(restored) != std::string::npos, c.target == "Sala Salva") << agent.Log();
  }
}

struct FailingStart {
  std::string name;
  std::function<std::vector<std::string>(const TempDir&)> args;
  std::map<std::string, std::string> env;
  int status;
  std::string message;  // in the log or on standard output/error
};

class AgentFailingStart : public ::testing::TestWithParam<FailingStart> {};

TEST_P(AgentFailingStart, ExitsWithItsStatusAndMessage) {
  const auto& c = GetParam();
  TempDir dir;
  AgentRun agent(dir);
  int status = agent.RunToEnd(c.args(dir), 20s, c.env);
  EXPECT_EQ(status, c.status) << agent.Log() << agent.Out();
  std::string all = agent.Log() + agent.Out();
  EXPECT_NE(all.find(c.message), std::string::npos) << all;
}

std::vector<std::string> Port(std::vector<std::string> rest) {
  rest.insert(rest.begin(), {"-no-browser", "-port", std::to_string(testsupport::FreePort())});
  return rest;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AgentFailingStart,
    ::testing::Values(
        FailingStart{"version", [](const TempDir&) { return std::vector<std::string>{"-version"}; }, {}, 0, "1.4.45\n"},
        FailingStart{"help", [](const TempDir&) { return std::vector<std::string>{"-h"}; }, {}, 0, "-port texto"},
        FailingStart{"unknown_flag", [](const TempDir&) { return std::vector<std::string>{"-x"}; }, {}, 2,
                     "opção não reconhecida: -x"},
        FailingStart{"service_by_hand", [](const TempDir& d) { return Port({"-service", "-db", d / "data/a.db"}); }, {}, 1,
                     "❌ Serviço encerrou com erro: o modo -service é só para o Windows iniciar o serviço. Para instalar, "
                     "use o QuilloraTotem-Installer.exe (ou \"quillora-agent.exe\" -install)"},
        FailingStart{"install_relaunch_refused",
                     [](const TempDir& d) {
                       std::filesystem::create_directories(d / "sim");
                       WriteFile(d / "sim/uac-consent", "no\n");
                       return std::vector<std::string>{"-install"};
                     },
                     {{"QUILLORA_SIM_ELEVATED", "0"}},
                     1,
                     "Não foi possível pedir permissão de administrador: A operação foi cancelada pelo usuário."},
        // A port is taken whole and from 1 to 65535, from the flag or from the environment.
        FailingStart{"port_with_trailing_text",
                     [](const TempDir&) { return std::vector<std::string>{"-no-browser", "-port", "52273abc"}; }, {},
                     2, "valor inválido \"52273abc\" para a opção -port"},
        FailingStart{"port_zero", [](const TempDir&) { return std::vector<std::string>{"-no-browser", "-port=0"}; },
                     {}, 2, "valor inválido \"0\" para a opção -port"},
        FailingStart{"port_from_environment_out_of_range",
                     [](const TempDir&) { return std::vector<std::string>{"-no-browser"}; },
                     {{"AGENT_PORT", "65536"}}, 2, "valor inválido \"65536\" na variável de ambiente AGENT_PORT"},
        // The usage then shows the default the agent would use, not the refused value.
        FailingStart{"port_from_environment_usage_shows_the_default",
                     [](const TempDir&) { return std::vector<std::string>{"-no-browser"}; },
                     {{"AGENT_PORT", "65536"}}, 2, "de 1 a 65535 (padrão \"8080\")"},
        // A mode that does not use the port is not stopped by it.
        FailingStart{"port_from_environment_unused_by_version",
                     [](const TempDir&) { return std::vector<std::string>{"-version"}; },
                     {{"AGENT_PORT", "65536"}}, 0, "1.4.45\n"},
        // A word without its dash is refused, not dropped.
        FailingStart{"stray_argument",
                     [](const TempDir&) { return std::vector<std::string>{"9000", "-no-browser"}; }, {}, 2,
                     "argumento não reconhecido: \"9000\" (as opções começam com \"-\", por exemplo -port 9000)"},
        FailingStart{"stray_argument_after_options",
                     [](const TempDir&) { return std::vector<std::string>{"-no-browser", "-port", "9000", "porta"}; },
                     {}, 2, "argumento não reconhecido: \"porta\""},
        FailingStart{"switch_bad_value",
                     [](const TempDir&) { return std::vector<std::string>{"-no-browser=talvez"}; }, {}, 2, "Uso de"},
        // A key, listen address or printer the agent could not use, from the command line or the
        // environment: the reason, never a start that fails later or a value taken as something else.
        FailingStart{"short_key_from_environment",
                     [](const TempDir& d) { return Port({"-db", d / "data/a.db"}); },
                     {{"AGENT_KEY", "123456789012345"}},
                     2,
                     "valor inválido na variável de ambiente AGENT_KEY: tem 15 caracteres, e a chave do agente precisa "
                     "ter ao menos 16"},
        FailingStart{"short_key_flag",
                     [](const TempDir& d) { return Port({"-db", d / "data/a.db", "-agent-key", "totem01"}); }, {}, 2,
                     "valor inválido para a opção -agent-key: tem 7 caracteres"},
        FailingStart{"listen_flag_with_a_host_name",
                     [](const TempDir& d) { return Port({"-db", d / "data/a.db", "-listen", "totem.local"}); }, {}, 2,
                     "valor inválido \"totem.local\" para a opção -listen: não é um endereço IP desta máquina"},
        FailingStart{"listen_from_environment_with_a_port",
                     [](const TempDir& d) { return Port({"-db", d / "data/a.db"}); },
                     {{"AGENT_LISTEN", "127.0.0.1:9000"}},
                     2,
                     "valor inválido \"127.0.0.1:9000\" na variável de ambiente AGENT_LISTEN: não é um endereço IP"},
        FailingStart{"printer_flag_without_its_port",
                     [](const TempDir& d) { return Port({"-db", d / "data/a.db", "-printer", "10.1.1.1"}); }, {}, 2,
                     "valor inválido \"10.1.1.1\" para a opção -printer: não serve como impressora: falta a porta no "
                     "endereço 10.1.1.1: escreva-o com a porta, como 10.1.1.1:9100"},
        FailingStart{"printer_from_environment_without_its_port",
                     [](const TempDir& d) { return Port({"-db", d / "data/a.db"}); },
                     {{"AGENT_PRINTER", "192.168.1.150"}},
                     2,
                     "valor inválido \"192.168.1.150\" na variável de ambiente AGENT_PRINTER: não serve como impressora"},
        FailingStart{"db_folder_under_a_file",
                     [](const TempDir& d) {
                       WriteFile(d / "arquivo", "x");
                       return Port({"-db", d / "arquivo/sub/a.db"});
                     },
                     {},
                     1,
                     "❌ não foi possível criar a pasta do banco"},
        FailingStart{"port_taken",
                     [](const TempDir& d) {
                       static httplib::Server holder;
                       static int port = [] {
                         int p = holder.bind_to_any_port("127.0.0.1");
                         return p;
                       }();
                       return std::vector<std::string>{"-no-browser", "-port", std::to_string(port), "-db",
                                                       d / "data/a.db"};
                     },
                     {},
                     1,
                     "❌ Servidor HTTP encerrou com erro: "},
        FailingStart{"not_a_database",
                     [](const TempDir& d) {
                       WriteFile(d / "lixo.db", std::string(4096, 'Q'));
                       return Port({"-db", d / "lixo.db"});
                     },
                     {},
                     1,
                     "❌ falha crítica ao inicializar o banco SQLite local: "}),
    [](const auto& info) { return info.param.name; });

// The help goes to standard output (it is asked for, not an error) and names every option with the
// default in force: the environment's value where it sets one.
TEST(AgentE2E, HelpListsEveryOptionOnStandardOutput) {
  TempDir dir;
  AgentRun agent(dir);
  ASSERT_EQ(agent.RunToEnd({"-h"}, 20s, {{"AGENT_PORT", "9123"}, {"AGENT_PRINTER", "10.1.2.3:9100"}}), 0) << agent.Log();
  const std::string out = agent.Out();
  EXPECT_EQ(agent.Log(), "");
  for (const char* flag : {"port", "listen", "printer", "db", "central", "agent-key", "allowed-origins", "usb-raw",
                           "nodes-diag", "usb-diag", "install", "uninstall", "relaunched", "no-browser", "service",
                           "open-ui", "version"}) {
    EXPECT_NE(out.find(std::string("\n  -") + flag), std::string::npos) << flag << "\n" << out;
  }
  for (const char* text : {"(padrão \"9123\")", "(padrão \"10.1.2.3:9100\")", "USB001", "procura primeiro os PoPs"})
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
}

std::string Utf16(const std::string& ascii, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

// Starts the agent in `dir`, waits until it serves on `port`, checks that its log holds `line`
// (a notice of the .env file there), and stops it cleanly.
void ServesAndLogs(const TempDir& dir, int port, const std::vector<std::string>& args, const std::string& line) {
  AgentRun agent(dir);
  agent.Start(args);
  ASSERT_TRUE(testsupport::WaitFor([&] { return Healthy(port); }, 20s)) << agent.Log();
  EXPECT_NE(agent.Log().find("⚠️ Configuração (" + (dir / ".env") + line), std::string::npos) << agent.Log();
  agent.child().Signal(SIGTERM);
  EXPECT_EQ(agent.child().Wait(12s), 0) << agent.Log();
}

// A working folder's .env as technicians save it (a comment after the value, `export`, CRLF, a
// byte-order mark, UTF-16 from Windows PowerShell): the agent serves on the port it names, and a line
// it cannot use is told in its log by file and line, and stops nothing.
TEST(AgentE2E, DotEnvAsTechniciansSaveIt) {
  struct Case {
    const char* name;
    std::string (*encode)(const std::string&);
  } cases[] = {
      {"UTF-8", [](const std::string& t) { return t; }},
      {"UTF-8 with its mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
      {"UTF-16LE", [](const std::string& t) { return Utf16(t, true); }},
      {"UTF-16BE", [](const std::string& t) { return Utf16(t, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int port = testsupport::FreePort();
    const std::string text = "# totem da entrada\r\nexport AGENT_PORT=" + std::to_string(port) +
                             " # porta do totem\r\nAGENT_DB=" + (dir / "data/a.db") + "\r\nporta do totem\r\n";
    WriteFile(dir / ".env", c.encode(text));
    ServesAndLogs(dir, port, {"-no-browser"}, ", linha 4): linha sem \"=\" entre o nome e o valor; ignorada");
    EXPECT_TRUE(std::filesystem::exists(dir / "data/a.db"));
  }
}

// A value in a .env file that cannot be used gives way to its default, with the reason in the log:
// never the end of the agent.
TEST(AgentE2E, AnUnusableValueInDotEnvFallsBackToItsDefault) {
  TempDir dir;
  WriteFile(dir / ".env", "AGENT_PORT=80800 # porta do totem\n");
  AgentRun agent(dir);
  ASSERT_EQ(agent.RunToEnd({"-h"}, 20s), 0) << agent.Log();
  EXPECT_NE(agent.Out().find("de 1 a 65535 (padrão \"8080\")"), std::string::npos) << agent.Out();
  // The run tells it (a port from the command line keeps this test off 8080).
  const int port = testsupport::FreePort();
  ServesAndLogs(dir, port, {"-no-browser", "-db", dir / "data/a.db", "-port", std::to_string(port)},
                ", linha 1): AGENT_PORT=\"80800\" não é uma porta de 1 a 65535; usando o padrão \"8080\"");
}

// Three slips of a settings file, each told once in the log by its line: a key given twice (the
// first value holds), a value with a NUL, and line ends that are a CR alone (old Mac editors),
// whose lines are read one by one all the same. The key is never shown.
TEST(AgentE2E, ARepeatedKeyANulAndCarriageReturnLineEndsAreEachToldOnce) {
  TempDir dir;
  std::string text = "AGENT_KEY=chave-do-arquivo-0123456789\rQT_NOME=Jo";
  text += '\0';
  text += "ana\rAGENT_KEY=outra-chave-0123456789\rQT_FIM=1\r";
  WriteFile(dir / ".env", text);
  const int port = testsupport::FreePort();
  AgentRun agent(dir);
  agent.Start({"-no-browser", "-port", std::to_string(port), "-db", dir / "data/a.db"});
  ASSERT_TRUE(testsupport::WaitFor([&] { return Healthy(port); }, 20s)) << agent.Log();
  agent.child().Signal(SIGTERM);
  EXPECT_EQ(agent.child().Wait(12s), 0) << agent.Log();
  const std::string log = agent.Log();
  const std::string at = "⚠️ Configuração (" + (dir / ".env");
  for (const std::string& line : {
           at + ", linha 1): o arquivo termina as linhas só com CR",
           at + ", linha 2): QT_NOME: valor com um caractere nulo (NUL); ignorado",
           at + ", linha 3): AGENT_KEY: já definida na linha 1 deste arquivo; vale a primeira, esta foi ignorada",
       }) {
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "mais de uma vez: " << line << "\n" << log;
  }
  EXPECT_EQ(log.find("linha 4"), std::string::npos) << log;
  EXPECT_EQ(log.find("chave-"), std::string::npos) << log;
  // The first key holds: it is the one the agent keeps.
  EXPECT_EQ(ReadFile(dir / "data/agent_key.txt"), "chave-do-arquivo-0123456789\n");
}

// A database folder the settings file names that cannot be made (it would lie under a file) gives
// way to the default database, with the reason in the log: the same path given with -db stops the
// start (see the failing starts).
TEST(AgentE2E, ADatabaseFolderInDotEnvThatCannotBeMadeGivesWayToTheDefault) {
  TempDir dir;
  WriteFile(dir / "arquivo", "x");
  const std::string named = dir / "arquivo/sub/a.db";
  WriteFile(dir / ".env", "AGENT_DB=" + named + "\n");
  const int port = testsupport::FreePort();
  ServesAndLogs(dir, port, {"-no-browser", "-port", std::to_string(port)},
                ", linha 1): AGENT_DB=\"" + named + "\" não pode ser usado (não foi possível criar a pasta do banco");
  EXPECT_TRUE(std::filesystem::exists(dir / "data/quillora_agent.db"));
}

TEST(AgentE2E, CorruptDatabaseIsLeftUntouched) {
  TempDir dir;
  std::string db = dir / "lixo.db";
  std::string bytes(8192, '\x5a');
  bytes.replace(0, 16, std::string("SQLite format 3\0", 16));  // a header with garbage behind it
  WriteFile(db, bytes);
  AgentRun agent(dir);
  EXPECT_EQ(agent.RunToEnd(Port({"-db", db}), 20s), 1) << agent.Log();
  std::string log = agent.Log();
  size_t failure = log.find("❌ falha crítica ao inicializar o banco SQLite local: ");
  ASSERT_NE(failure, std::string::npos) << log;
  EXPECT_NE(log.find(db, failure), std::string::npos) << "a mensagem não cita o arquivo\n" << log;
  EXPECT_EQ(ReadFile(db), bytes);
  EXPECT_FALSE(std::filesystem::exists(db + "-wal") && std::filesystem::file_size(db + "-wal") > 0);
}

}  // namespace
}  // namespace agenttest
