#include "run_agent.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "agent_key.h"
#include "totem_kind.h"
#include "cloud_url.h"
#include "common/build_config.h"
#include "common/log.h"
#include "common/run_context.h"
#include "common/text.h"
#include "common/env.h"
#include "db/store.h"
#include "cloud/client.h"
#include "cloud/manifest_pull.h"
#include "cloud/node_registry.h"
#include "cloud/stored_credentials.h"
#include "cloud/syncer.h"
#include "printer/print_queue.h"
#include "printer/printer_manager.h"
#include "printer/router_sender.h"
#include "printer/spooler_sender.h"
#include "printer/tcp_sender.h"
#include "printer/usb_unavailable.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// Closes the store on every way out of the run, after everything that uses it has stopped.
struct StoreCloser {
  db::LocalStore* store = nullptr;
  ~StoreCloser() {
    if (store != nullptr) store->Close();
  }
};

}  // namespace

common::Status RunAgent(std::stop_token stop, const AgentConfig& cfg, platform::System& sys) {
  // 1. Banner.
  const std::string rule(53, '=');
  common::LogLine(rule);
  common::Logf(">>> Quillora Hardware & Totem Agent v{} (Offline-First) <<<", build::kVersion);
  common::LogLine(rule);

  // 2. The database folder.
  std::string dir = platform::DirName(cfg.dbPath);
  if (!dir.empty() && dir != ".") {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
      auto cause = ec ? common::Error(ec.message()) : common::Error("não é uma pasta");
      return common::FailWrap(cause, fmt::format("não foi possível criar a pasta do banco {}", common::Quote(dir)));
    }
  }

  // 3. The store, closed last on every way out.
  auto opened = db::InitLocalDB(cfg.dbPath);
  if (!opened) {
    // The operator must know which file is at fault: the cause alone does not name it.
    return common::Fail(common::Error::WithCause(
        fmt::format("falha crítica ao inicializar o banco SQLite local: {} (arquivo {})", opened.error().Text(),
                    common::Quote(cfg.dbPath)),
        opened.error()));
  }
  std::unique_ptr<db::LocalStore> store = std::move(*opened);
  StoreCloser closer{store.get()};

  // 4. Finished print jobs older than a week.
  if (auto purged = store->PurgeOldJobs(7 * 24h); purged && *purged > 0) {
    common::Logf("🧹 {} job(s) de impressão antigos removidos.", *purged);
  }

  // 5. The agent key.
  auto key = ResolveAgentKey(*store, cfg.agentKey, cfg.dbPath);
  if (!key) return common::FailWrap(key.error(), "chave do agente");
  if (key->generated) common::LogLine("🔑 Chave do agente gerada.");

  // 6. The default printer: the saved one, unless the operator named one for this run.
  std::string printerName = cfg.printerName;
  auto saved = store->GetConfig("default_printer").value_or("");
  if (!saved.empty() && !cfg.printerFlagSet && common::EnvOr("AGENT_PRINTER", "").empty()) {
    printerName = saved;
    common::Logf("🖨️ Impressora padrão restaurada da configuração salva: {}", printerName);
  }
  std::unique_ptr<printer::Manager> printers = printer::NewManager(printerName);
  common::Logf("🖨️ Impressora alvo: {}", printers->DefaultPrinter());
  common::Logf("📋 Filas instaladas no sistema: {}", common::FormatList(printers->ListInstalled()));

  // 7. The root context: every background task below runs under it and is joined before the
  // store closes.
  common::TaskGroup root(stop);

  // 8. The print path: one sender per transport behind the router, and the queue.
  printer::TCPSender tcpSender;
  printer::UnavailableUSBSender usbSender;
  printer::SpoolerSender spoolerSender(platform::DefaultSpooler());
  printer::RouterSender router(tcpSender, usbSender, spoolerSender);
  std::unique_ptr<printer::Queue> queue = printer::NewQueue(*store, router, *printers);
  queue->Start(root.Token());

  // 10. The cloud URL, and the hosts trusted as clouds.
  cloud::SetTrustedHosts(TrustedHostsFromBuild());
  CloudChoice cloudURL = ResolveCloudURL(*store, cfg);
  common::Logf("🌐 Cloud/Edge API URL: {} [{}]", cloudURL.url, cloudURL.source);

  // 11. The synchroniser over the store and a client of that URL.
  cloud::Client client(cloudURL.url);
  cloud::Syncer syncer(store.get(), &client);
  syncer.OnKioskConfig([&store](const std::string& doc) { ApplyTotemKind(*store, doc); });
  // Each cycle pulls the participants, badge templates, kiosk configuration and event map.
  std::shared_ptr<cloud::ManifestPull> manifest = cloud::InstallManifestPull(syncer);

  // 13. Pairing.
  cloud::Credentials creds = cloud::StoredCredentials(*store);
  if (cloud::IsPaired(creds)) {
    common::Logf("🔄 Sessão de evento ativa (evento {}, endpoint {}).", creds.EventID, creds.EndpointID);
    syncer.Start(creds);
  } else {
    common::LogLine("⏳ Totem aguardando pareamento com a nuvem (digite o código na tela do totem).");
  }

  // Serving: wait for the stop request.
  {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, stop, [] { return false; });
  }
  common::LogLine("🛑 Encerrando o agente graciosamente...");

  // Shutdown, in order.
  syncer.Stop();
  root.RequestStop();
  queue->Stop();
  root.Join();
  common::LogLine("👋 Agente encerrado.");
  return {};
}

}  // namespace agent
