// quillora-agent: the check-in agent of one kiosk or counter.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent_config.h"
#include "cloud/http_transfer.h"
#include "common/build_config.h"
#include "common/flags.h"
#include "common/log.h"
#include "interrupt.h"
#include "nodes_diag.h"
#include "run_agent.h"

namespace {

int OpenUI(platform::System& sys, const std::string& port) {
  if (auto st = sys.OpenURL("http://127.0.0.1:" + port); !st) {
    fmt::print("Não foi possível abrir o navegador: {}\n", st.error());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are blocked before any thread exists, so only the interrupt thread receives them.
  agent::InterruptStop interrupt;
  cloud::InitHTTP();
  platform::System& sys = platform::Default();

  agent::LoadEnvFiles(sys);

  common::FlagSet flags("quillora-agent");
  agent::DeclareOptions(flags, sys);
  std::vector<std::string> args(argv + 1, argv + argc);
  switch (flags.Parse(args)) {
    case common::FlagSet::Outcome::kHelp:
      std::cerr << flags.Usage();
      return 0;
    case common::FlagSet::Outcome::kError:
      std::cerr << flags.ErrorText() << "\n" << flags.Usage();
      return 2;
    case common::FlagSet::Outcome::kOk:
      break;
  }

  if (flags.On("version")) {
    fmt::print("{}\n", build::kVersion);
    return 0;
  }
  if (flags.On("open-ui")) return OpenUI(sys, flags.Get("port"));
  if (flags.On("nodes-diag")) return agent::NodesDiagMode(interrupt.Token(), flags.Get("db"));

  agent::AgentConfig cfg = agent::ConfigFromFlags(flags);
  cfg.service = sys.StartedByServiceManager().value_or(false);

  if (auto st = agent::RunAgent(interrupt.Token(), cfg, sys); !st) {
    common::Logf("❌ {}", st.error());
    return 1;
  }
  return 0;
}
