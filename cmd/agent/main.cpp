// quillora-agent: the check-in agent of one kiosk or counter.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent_config.h"
#include "cloud/http_transfer.h"
#include "common/build_config.h"
#include "common/env.h"
#include "common/flags.h"
#include "common/heap.h"
#include "common/log.h"
#include "common/text.h"
#include "installer/install.h"
#include "installer/kiosk_screen.h"
#include "main.h"
#include "nodes_diag.h"
#include "platform/console.h"
#include "platform/desktop.h"
#include "platform/interrupt.h"
#include "printer/usb/usb_diag.h"
#include "printer/usb/usb_io.h"
#include "run_agent.h"
#include "service_host.h"
#include "updater/guard.h"
#include "version.h"

namespace {

int OpenUI(platform::System& sys, const std::string& port) {
  if (auto st = sys.OpenURL("http://127.0.0.1:" + port); !st) {
    common::Printf("Não foi possível abrir o navegador: {}\n", st.error());
    return 1;
  }
  return 0;
}

// Sends a query to the first USB printer and shows its answer.
int USBRaw(const std::string& cmd) {
  using namespace std::chrono_literals;
  printer::USBDevices devices;
  auto list = devices.FindUSBPrinters();
  if (!list || list->empty()) {
    common::Printf("nenhuma impressora USB detectada\n");
    return 0;
  }
  auto a = devices.RawUSBQuery({}, list->front().DevicePath, cmd, 3s, 600ms);
  common::Printf("comando: {}\nresposta ({} bytes, erro={}):\n{}\n--- texto ---\n{}\n", common::Quote(cmd), a.data.size(),
             a.error ? a.error->Text() : std::string("<nil>"), common::Quote(a.data), a.data);
  return 0;
}

// Install or uninstall; without administrator rights the program starts again elevated, once: a
// copy so started that still lacks them (the system gave none, as where elevation is off) says so
// and ends, instead of starting another.
int InstallMode(platform::System& sys, bool uninstall, bool relaunched) {
  common::Status st;
  if (uninstall) {
    st = installer::Uninstall(sys, true);
  } else {
    installer::Options opts;
    opts.interactive = true;
    st = installer::Install(sys, sys.SelfPath().value_or(""), opts);
  }
  if (st) return 0;
  if (common::Is(st.error(), installer::ErrNeedsAdmin()) && !relaunched) {
    if (auto re = platform::RelaunchAsAdmin({uninstall ? "-uninstall" : "-install", "-relaunched"}); !re) {
      common::Printf("Não foi possível pedir permissão de administrador: {}\n", re.error());
      return 1;
    }
    return 0;
  }
  if (common::Is(st.error(), installer::ErrCanceled())) return 0;
  common::Printf("Erro: {}\n", st.error());
  return 1;
}

}  // namespace

int agent::ProgramMain(std::vector<std::string> args) {
  // Every message, from the help to the log lines, as written on a console left in another code page.
  platform::UseConsoleText();
  // Before any thread allocates: what a pull frees goes back to the system once it ends.
  common::ReturnFreedMemoryPromptly();
  // Signals are blocked before any thread exists, so only the interrupt thread receives them.
  platform::InterruptStop interrupt;
  cloud::InitHTTP();
  platform::System& sys = platform::Default();

  // The watch over an update's first start, started by the swap from the previous program.
  if (auto guarded = common::EnvRaw(updater::kGuardVersionEnv); !guarded.empty()) {
    return agent::RunUpdateGuard(sys, guarded, common::EnvRaw(updater::kGuardHealthEnv));
  }
  // The kiosk screen restarted on the user's desktop, for the service, which has none.
  if (!common::EnvRaw(installer::kScreenRestartEnv).empty()) {
    installer::RestartTotemScreen(sys);
    return 0;
  }
  agent::EnvReport envReport;
  const std::set<std::string> envFromOpenFiles = agent::LoadEnvFiles(sys, &envReport);

  common::FlagSet flags("quillora-agent");
  agent::DeclareOptions(flags, sys, &envReport);
  switch (flags.Parse(args)) {
    case common::FlagSet::Outcome::kHelp:
      std::cout << flags.Usage();
      return 0;
    case common::FlagSet::Outcome::kError:
      std::cerr << flags.ErrorText() << "\n" << flags.Usage();
      return 2;
    case common::FlagSet::Outcome::kOk:
      break;
  }
  if (auto bad = agent::CheckFlags(flags); !bad) {
    std::cerr << bad.error().Text() << "\n" << flags.Usage();
    return 2;
  }
  // A word without its dash ("quillora-agent 9000") would otherwise be dropped, and the agent would
  // serve somewhere else than the person asked.
  if (!flags.Rest().empty()) {
    std::cerr << fmt::format("argumento não reconhecido: {} (as opções começam com \"-\", por exemplo -port 9000)\n",
                             common::Quote(flags.Rest().front()))
              << flags.Usage();
    return 2;
  }

  if (flags.On("version")) {
    common::Printf("{}\n", agent::Version());
    return 0;
  }
  if (flags.On("uninstall") || flags.On("install")) return InstallMode(sys, flags.On("uninstall"), flags.On("relaunched"));
  // A bad variable stops only what uses it, and only where someone sees why: a service logs it and
  // goes on with the default.
  const bool service = flags.On("service") || sys.StartedByServiceManager().value_or(false);
  auto refused = [&] {
    if (service || envReport.refused.empty()) return false;
    std::cerr << envReport.refused.front() << "\n" << flags.Usage();
    return true;
  };
  if (flags.On("open-ui")) return refused() ? 2 : OpenUI(sys, flags.Get("port"));
  if (!flags.Get("usb-raw").empty()) return USBRaw(flags.Get("usb-raw"));
  if (flags.On("usb-diag")) {
    printer::RunUSBDiagnostics(std::cout, printer::USBDevices());
    return 0;
  }
  if (flags.On("nodes-diag")) return agent::NodesDiagMode(interrupt.Token(), agent::ConfigFromFlags(flags));

  if (refused()) return 2;
  agent::AgentConfig cfg = agent::ConfigFromFlags(flags);
  cfg.service = service;
  cfg.envFromOpenFiles = envFromOpenFiles;
  cfg.notices = std::move(envReport.notices);
  if (!cfg.printerFlagSet && envReport.inForce.contains("AGENT_PRINTER")) cfg.printerFrom = envReport.inForce["AGENT_PRINTER"];
  if (!flags.WasSet("db") && envReport.origin.contains("AGENT_DB")) cfg.dbFrom = envReport.origin["AGENT_DB"];
  if (cfg.service) {
    if (auto st = agent::RunAsService(interrupt.Token(), cfg, sys); !st) {
      common::Logf("❌ Serviço encerrou com erro: {}", st.error());
      return 1;
    }
    return 0;
  }

  if (auto st = agent::RunAgent(interrupt.Token(), cfg, sys); !st) {
    common::Logf("❌ {}", st.error());
    return 1;
  }
  return 0;
}
