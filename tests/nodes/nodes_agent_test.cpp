// The real agent binary choosing its relay node: discovery at start over the stored node list, and
// the -nodes-diag report.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "agent_fixture.h"
#include "db/store.h"
#include "fake_cloud_nodes.h"
#include "process.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// Two genuine nodes (the first faster) and an impostor that holds a stored entry's key no more.
class AgentNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fast_ = std::make_unique<fake::FakeNode>(fake::NodeSpec{.host = "127.0.0.2", .name = "Nó Rápido", .region = "sp"});
    slow_ = std::make_unique<fake::FakeNode>(fake::NodeSpec{.host = "127.0.0.3", .name = "Nó Lento", .delay = 1s});
    impostor_ = std::make_unique<fake::FakeNode>(
        fake::NodeSpec{.host = "127.0.0.4", .name = "Falso", .mode = fake::NodeMode::kOtherKey});
    db_ = dir_ / "agent.db";
    auto store = db::InitLocalDB(db_);
    ASSERT_TRUE(store) << store.error().Text();
    nlohmann::json list = {fast_->Entry(), slow_->Entry(), impostor_->Entry()};
    ASSERT_TRUE((*store)->SaveConfig("pop_list", list.dump()));
    (*store)->Close();
  }

  std::string Config(const std::string& key) {
    return QueryText(db_, "SELECT value FROM agent_config WHERE key = '" + key + "'");
  }
  void ExpectImpostorForgotten() {
    std::string stored = Config("pop_list");
    EXPECT_NE(stored.find(fast_->URL()), std::string::npos) << stored;
    EXPECT_NE(stored.find(slow_->URL()), std::string::npos) << stored;
    EXPECT_EQ(stored.find(impostor_->URL()), std::string::npos) << stored;
  }

  // Discovery on: the fixture turns it off for every other suite.
  const std::map<std::string, std::string> env_{{"QUILLORA_DISCOVERY", ""}};
  TempDir dir_;
  std::string db_;
  std::unique_ptr<fake::FakeNode> fast_, slow_, impostor_;
};

// The stored list alone vouches for no key (it may have come from anywhere): its nodes are
// probed, the impostor is forgotten, but the kiosk does not move to a node its token may not reach.
// A directory the operator named makes them nodes to move to (the node manager's suite).
TEST_F(AgentNodesTest, StartProbesTheStoredNodesButTrustsNoneOfTheirKeys) {
  AgentRun agent(dir_);
  agent.Start({"-db", db_, "-port", std::to_string(testsupport::FreePort()), "-no-browser"}, env_);
  ASSERT_TRUE(agent.WaitForLog("🚀 Tela local do totem", 60s)) << agent.Log();
  std::string log = agent.Log();
  EXPECT_NE(log.find("ℹ️ Descoberta de PoPs: nenhum nó que respondeu pode receber a credencial do totem. Usando a "
                     "última URL conhecida."),
            std::string::npos)
      << log;
  for (const auto* node : {fast_.get(), slow_.get()}) {
    EXPECT_GE(node->IdentityRequests(), 1u);
    EXPECT_EQ(log.find("🌐 Cloud/Edge API URL: " + node->URL()), std::string::npos) << log;
    EXPECT_NE(Config("central_url"), node->URL());
  }
  ExpectImpostorForgotten();
  agent.child().Signal(SIGTERM);
  EXPECT_EQ(agent.child().Wait(30s), 0) << agent.Log();
}

// Latency columns differ from run to run: each "%6d ms" field becomes "NNNNNN ms".
std::string MaskLatency(const std::string& out) {
  return std::regex_replace(out, std::regex("  [ 0-9]{5}[0-9] ms  "), "  NNNNNN ms  ");
}

std::string Pad42(const std::string& s) { return s + std::string(42 - s.size(), ' '); }

TEST_F(AgentNodesTest, NodesDiagReport) {
  AgentRun agent(dir_);
  ASSERT_EQ(agent.RunToEnd({"-nodes-diag", "-db", db_}, 60s, env_), 0) << agent.Log();
  std::string want =
      "API central (âncora): http://127.0.0.1:3000\n"
      "PoPs guardados da última vez: " + fast_->URL() + ", " + slow_->URL() + ", " + impostor_->URL() + "\n"
      "\n"
      "DESTINO                                      LATÊNCIA  ORIGEM   TIPO      NOME/REGIÃO\n"
      "  " + Pad42(fast_->URL()) + " NNNNNN ms  ok       PoP (id ok) Nó Rápido sp\n"
      "  " + Pad42(slow_->URL()) + " NNNNNN ms  ok       PoP (id ok) Nó Lento \n"
      "\n"
      // The anchor's directory was not named by the operator, so the agent moves to neither node
      // and the report marks none.
      "Nenhum destino que respondeu pode receber a credencial do totem.\n"
      "\n"
      "O totem usará: http://127.0.0.1:3000 [padrão local (aguardando pareamento/rede)]\n";
  EXPECT_EQ(MaskLatency(agent.Out()), want);
  ExpectImpostorForgotten();
}

TEST_F(AgentNodesTest, NodesDiagWithoutItsDatabaseRunsInMemory) {
  std::string bad = dir_ / "lixo.db";
  std::string bytes(8192, 'z');
  testsupport::WriteFile(bad, bytes);
  AgentRun agent(dir_);
  ASSERT_EQ(agent.RunToEnd({"-nodes-diag", "-db", bad}, 60s, env_), 0) << agent.Log();
  std::string out = agent.Out();
  EXPECT_TRUE(std::regex_search(out, std::regex("^\\(sem acesso ao banco do serviço: .+\\)\n"
                                                "Rodando a descoberta sem a lista guardada\\.\n\n"
                                                "API central \\(âncora\\): http://127\\.0\\.0\\.1:3000\n\n"
                                                "Nada respondeu: nem a API central nem nenhum PoP respondeu\n\n"
                                                "O totem usará: http://127\\.0\\.0\\.1:3000 \\[padrão local "
                                                "\\(aguardando pareamento/rede\\)\\]\n$")))
      << out;
  EXPECT_EQ(testsupport::ReadFile(bad), bytes);
}

// A cloud the operator named, with no node list stored: the agent syncs there without discovery,
// and the report says so and names the same URL, never "Nada respondeu".
TEST_F(AgentNodesTest, NodesDiagAgreesWithTheAgentOnANamedCloud) {
  const std::string db = dir_ / "fresh.db";
  auto env = env_;
  env["CENTRAL_API_URL"] = fast_->URL();
  AgentRun diag(dir_);
  ASSERT_EQ(diag.RunToEnd({"-nodes-diag", "-db", db}, 60s, env), 0) << diag.Log();
  const std::string out = diag.Out();
  EXPECT_NE(out.find("\nA descoberta de PoPs não é usada: a URL da nuvem foi dada em CENTRAL_API_URL.\n"
                     "\nO totem usará: " + fast_->URL() + " [auto-descoberto ("),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Nada respondeu"), std::string::npos) << out;
  // The report's own scratch choice leaves no trace of its own.
  EXPECT_EQ(diag.Log().find(":memory:"), std::string::npos) << diag.Log();
  EXPECT_EQ(diag.Log().find("Descoberta de PoPs"), std::string::npos) << diag.Log();

  AgentRun agent(dir_);
  agent.Start({"-db", db, "-port", std::to_string(testsupport::FreePort()), "-no-browser"}, env);
  EXPECT_TRUE(agent.WaitForLog("🌐 Cloud/Edge API URL: " + fast_->URL() + " [auto-descoberto (", 60s)) << agent.Log();
  agent.child().Signal(SIGTERM);
  EXPECT_EQ(agent.child().Wait(30s), 0) << agent.Log();
}

}  // namespace
}  // namespace agenttest
