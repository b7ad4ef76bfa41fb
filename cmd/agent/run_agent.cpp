#include "run_agent.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_key.h"
#include "kiosk_config_hook.h"
#include "totem_kind.h"
#include "version.h"
#include "cloud_url.h"
#include "node_manager.h"
#include "common/build_config.h"
#include "common/log.h"
#include "common/run_context.h"
#include "common/stop_wait.h"
#include "common/text.h"
#include "common/env.h"
#include "db/store.h"
#include "installer/entries.h"
#include "installer/paths.h"
#include "platform/folder_lock.h"
#include "platform/fs_path.h"
#include "api/server.h"
#include "cloud/client.h"
#include "cloud/kiosk_session.h"
#include "cloud/known_pops.h"
#include "cloud/live_stream.h"
#include "cloud/manifest_pull.h"
#include "cloud/node_registry.h"
#include "cloud/pairing.h"
#include "cloud/print_puller.h"
#include "cloud/stored_credentials.h"
#include "cloud/syncer.h"
#include "printer/print_queue.h"
#include "printer/printer_manager.h"
#include "printer/router_sender.h"
#include "printer/spooler_sender.h"
#include "printer/tcp_sender.h"
#include "printer/usb_sender.h"
#include "updater/manager.h"
#include "usb_wiring.h"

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

// The part of the server's grace at a stop that a wait for the database lock held by another
// program may not take: the requests that wait get their failure answered within the grace.
struct StopTiming {
  std::chrono::milliseconds answerMargin{2000};  // at most half the grace
};

// Takes the data folder for this run alone: a second copy on the same database would put the
// first one's badge in flight back in the queue and print it twice.
common::Result<std::unique_ptr<platform::FolderLock>> TakeDataFolder(const std::string& dir) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(platform::FsPath(dir), ec);
  const std::string shown = ec ? dir : platform::PathText(abs.lexically_normal());
  auto held = platform::LockFolder(dir);
  if (held) return held;
  if (common::Is(held.error(), platform::ErrFolderInUse)) {
    return common::Fail(common::Error::Wrap(
        held.error(), fmt::format("outra cópia do agente já está usando a pasta de dados {}. Feche-a (ou pare o serviço "
                                  "QuilloraAgent) antes de abrir esta, ou use outra pasta com -db",
                                  common::QuotePath(shown))));
  }
  return common::FailWrap(held.error(), fmt::format("não foi possível reservar a pasta de dados {}", common::QuotePath(shown)));
}

// Creates the folder of the database file `dbPath` with its parents; the folder.
common::Result<std::string> MakeDatabaseFolder(const std::string& dbPath) {
  std::string dir = platform::DirName(dbPath);
  if (dir.empty() || dir == ".") return dir;
  std::error_code ec;
  std::filesystem::create_directories(platform::FsPath(dir), ec);
  if (ec || !std::filesystem::is_directory(platform::FsPath(dir), ec)) {
    auto cause = ec ? common::Error(ec.message()) : common::Error("não é uma pasta");
    return common::FailWrap(cause, fmt::format("não foi possível criar a pasta do banco {}", common::QuotePath(dir)));
  }
  return dir;
}

// The server's outcome, handed over once; the waiter also wakes on a stop request.
class ServeOutcome {
 public:
  void Set(common::Status st) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      status_ = std::move(st);
    }
    cv_.notify_all();
  }
  // The outcome, or nothing when the stop came first.
  std::optional<common::Status> WaitUnlessStopped(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, stop, [&] { return status_.has_value(); });
    return status_;
  }

 private:
  std::mutex mu_;
  common::StopCondition cv_;
  std::optional<common::Status> status_;  // guarded by mu_
};

// The address this machine reaches the server at: loopback when it listens on every address.
std::string ReachableHost(const std::string& listen) {
  if (listen.empty() || listen == "0.0.0.0") return "127.0.0.1";
  if (listen == "::" || listen == "[::]") return "::1";
  return listen;
}

// The setting that names the printer at every start, as the log and the printer route tell it;
// empty when none does.
std::string PrinterPinned(const AgentConfig& cfg) {
  if (cfg.printerFrom.empty()) return "";
  return fmt::format("AGENT_PRINTER={} ({})", common::QuotePath(cfg.printerName), cfg.printerFrom);
}

// host:port, with an IPv6 address in brackets.
std::string JoinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

}  // namespace

common::Status RunAgent(std::stop_token stop, const AgentConfig& cfg, platform::System& sys, const RunHooks& hooks) {
  // 1. Banner.
  const std::string rule(53, '=');
  common::LogLine(rule);
  common::Logf(">>> Quillora Hardware & Totem Agent v{} (Offline-First) <<<", Version());
  common::LogLine(rule);
  for (const auto& notice : cfg.notices) common::LogLine(notice);

  // 2. The database folder. One a settings file named that cannot be made gives way to the default.
  std::string dbPath = cfg.dbPath;
  auto dir = MakeDatabaseFolder(dbPath);
  if (!dir && !cfg.dbFrom.empty()) {
    dbPath = DefaultDBPath(sys);
    common::Logf("⚠️ Configuração ({}): AGENT_DB={} não pode ser usado ({}); usando o padrão {}", cfg.dbFrom,
                 common::QuotePath(cfg.dbPath), dir.error(), common::QuotePath(dbPath));
    dir = MakeDatabaseFolder(dbPath);
  }
  if (!dir) return common::Fail(dir.error());

  // One agent per data folder, before the store, the queue or the sync are touched; let go last.
  auto folder = TakeDataFolder(dir->empty() ? std::string(".") : *dir);
  if (!folder) return common::Fail(folder.error());

  // 3. The store, closed last on every way out.
  auto opened = db::InitLocalDB(dbPath);
  if (!opened) {
    // The operator must know which file is at fault: the cause alone does not name it.
    return common::Fail(common::Error::WithCause(
        fmt::format("falha crítica ao inicializar o banco SQLite local: {} (arquivo {})", opened.error().Text(),
                    common::QuotePath(dbPath)),
        opened.error()));
  }
  std::unique_ptr<db::LocalStore> store = std::move(*opened);
  StoreCloser closer{store.get()};

  // 4. Finished print jobs older than a week.
  if (auto purged = store->PurgeOldJobs(7 * 24h); purged && *purged > 0) {
    common::Logf("🧹 {} job(s) de impressão antigos removidos.", *purged);
  }

  // 5. The agent key.
  auto key = ResolveAgentKey(*store, cfg.agentKey, dbPath);
  if (!key) return common::FailWrap(key.error(), "chave do agente");
  if (key->generated) common::LogLine("🔑 Chave do agente gerada.");

  // 6. The default printer: the saved one, unless the operator named one for this run, or a
  // setting read at every start does (which the log says, as the printer route's answer will).
  std::string printerName = cfg.printerName;
  auto saved = store->GetConfig("default_printer").value_or("");
  const std::string pinned = PrinterPinned(cfg);
  if (!saved.empty() && !cfg.printerFlagSet && pinned.empty()) {
    printerName = saved;
    common::Logf("🖨️ Impressora padrão restaurada da configuração salva: {}", printerName);
  } else if (!saved.empty() && !pinned.empty() && saved != printerName) {
    common::Logf("🖨️ A impressora salva {} fica de lado: {} vale a cada início do agente.", common::QuotePath(saved), pinned);
  }
  std::unique_ptr<printer::Manager> printers = printer::NewManager(printerName);
  common::Logf("🖨️ Impressora alvo: {}", printers->DefaultPrinter());
  common::Logf("📋 Filas instaladas no sistema: {}", common::FormatList(printers->ListInstalled()));

  // 7. The root context: every background task below runs under it and is joined before the
  // store closes.
  common::TaskGroup root(stop);

  // 8. The print path: one sender per transport behind the router, and the queue.
  printer::TCPSender tcpSender;
  printer::USBSender usbSender;
  printer::SpoolerSender spoolerSender(platform::DefaultSpooler());
  printer::RouterSender router(tcpSender, usbSender, spoolerSender);
  std::unique_ptr<printer::Queue> queue = printer::NewQueue(*store, router, *printers);
  queue->Start(root.Token());

  // 9. The USB monitor; every USB event wakes the default printer.
  printer::USBDevices usbDevices;
  AgentUSB usb(usbDevices);
  usb.monitor().Subscribe([q = queue.get()](const printer::USBEvent& e) { USBEventHook(*q, e); });
  usb.monitor().Start(root.Token());
  MonitorView usbView(usb.monitor());

  // 10. The hosts trusted as clouds, the known relay nodes, the clouds the operator and the
  // stored pairing vouch for, and the cloud URL (node discovery when nothing is explicit; a stop
  // request cuts it short).
  cloud::SetTrustedHosts(TrustedHostsFromBuild());
  (void)cloud::LoadKnownPoPs(*store);
  CloudSettings cloudSettings = CloudSettingsFromEnv();
  NameSettingsClouds(cfg, cloudSettings);
  cloud::VouchForStoredPairing(*store);
  CloudChoice cloudURL = ResolveCloudURL(root.Token(), *store, cfg, cloudSettings);
  common::Logf("🌐 Cloud/Edge API URL: {} [{}]", cloudURL.url, cloudURL.source);

  // 11. The synchroniser over the store and a client of that URL.
  // Every kiosk configuration: the kiosk's kind (with the kiosk screen's autostart of an installed
  // program), the panel's print settings, and a calibration when those changed once the server
  // below exists. Made before the synchroniser, so it outlives every thread that calls it.
  const bool installedProgram = sys.SelfPath() && installer::IsInstalledExe(sys, *sys.SelfPath());
  KioskConfigHook kioskConfigHook(*store, [&store, installedProgram](std::string_view doc) {
    TotemKindChange change;
    if (ApplyTotemKind(*store, doc, &change)) AdjustTotemAutostart(change, installedProgram, installer::SetTotemAutostart);
  });
  cloud::Client client(cloudURL.url);
  cloud::Syncer syncer(store.get(), &client, SyncOptionsFromEnv());
  syncer.OnKioskConfig([&kioskConfigHook](const std::string& doc) { kioskConfigHook(doc); });
  // Each cycle pulls the participants, badge templates, kiosk configuration and event map.
  std::shared_ptr<cloud::ManifestPull> manifest = cloud::InstallManifestPull(syncer);
  // Every run of the synchroniser keeps the cloud's live event stream open beside its loop.
  cloud::InstallLiveStream(syncer, manifest);

  // The links of the event's public page, kept for a while for the kiosk's phone QR code.
  cloud::KioskPages pages(syncer);

  // 12. The node manager: failover when synchronisation keeps failing, and the periodic check.
  NodeManager nodes(*store, syncer, cloudURL.forced, cloudSettings);
  syncer.SetRediscover([&nodes](std::stop_token st) { return nodes.Rediscover(st); });
  root.Spawn([&nodes](std::stop_token st) { nodes.Maintain(st); });

  // 13. Pairing.
  cloud::Credentials creds = cloud::StoredCredentials(*store);
  if (cloud::IsPaired(creds)) {
    common::Logf("🔄 Sessão de evento ativa (evento {}, endpoint {}).", creds.EventID, creds.EndpointID);
    syncer.Start(creds);
  } else {
    common::LogLine("⏳ Totem aguardando pareamento com a nuvem (digite o código na tela do totem).");
  }

  // 14. The updater: asks the cloud the synchroniser uses now (else the start URL).
  updater::Timing updateTiming;
  if (auto first = common::EnvOr("QUILLORA_UPDATE_FIRST_CHECK_MS", ""); !first.empty()) {
    updateTiming.firstCheck = std::chrono::milliseconds(std::atol(first.c_str()));
  }
  updater::Hooks updateHooks;
  updateHooks.healthURL = "http://" + JoinHostPort(ReachableHost(cfg.listen), cfg.port);
  updateHooks.isKiosk = [&store] {
    return installer::TotemAutostartSet() || store->GetConfig("totem_kind").value_or("") == "totem";
  };
  updater::Manager updates(
      sys, Version(),
      [&syncer, start = cloudURL.url] {
        auto now = syncer.CloudURL();
        return now.empty() ? start : now;
      },
      updateTiming, std::move(updateHooks));
  root.Spawn([&updates](std::stop_token st) { updates.RunLoop(st); });

  // 15. Allowed browser origins: the operator's, then the build's.
  std::vector<std::string> origins = common::SplitCSV(cfg.origins);
  for (auto& o : common::SplitCSV(build::kDefaultAllowedOrigins)) origins.push_back(o);

  // 16. The local API over everything built so far.
  api::Deps deps;
  deps.Store = store.get();
  deps.Queue = queue.get();
  deps.Printers = printers.get();
  deps.Syncer = &syncer;
  deps.USB = &usbView;
  deps.Updater = &updates;
  deps.Pages = &pages;
  deps.AgentKey = key->key;
  if (!pinned.empty()) {
    deps.DefaultPrinterPinned =
        "A impressora escolhida vale até o agente reiniciar: no próximo início volta a valer " + pinned + ".";
  }
  deps.AllowedOrigins = origins;
  deps.Version = Version();
  deps.Stop = root.Token();
  auto made = api::Server::New(std::move(deps));
  if (!made) {
    root.RequestStop();
    syncer.Stop();
    usb.monitor().Stop();
    queue->Stop();
    root.Join();
    return common::Fail(made.error());
  }
  std::unique_ptr<api::Server> server = std::move(*made);

  // 17. The kiosk-configuration hook reaches the server from now on; the roll in force is checked
  // once (a configuration that came before the server was stored without calibrating).
  kioskConfigHook.Publish(server.get());
  (void)server->CalibrateIfRollChanged();

  // 18-19. The listen address.
  if (!api::IsLoopback(cfg.listen)) {
    common::Logf("⚠️ Escutando em {} (acessível pela rede). A chave X-Agent-Key protege a API, mas prefira 127.0.0.1.",
                 common::Quote(cfg.listen));
  }
  std::string addr = JoinHostPort(cfg.listen, cfg.port);

  // 20. Every ping carries the printers' report.
  syncer.SetReport(Version(), [s = server.get()](std::stop_token st, std::chrono::steady_clock::time_point dl) {
    return s->PrinterReport(st, dl);
  });

  // 21. Remote print orders, for the whole run, paired or not, under the root context (joined
  // before the store closes). They reach the printing side through the API's print bridge.
  cloud::PrintPuller puller(syncer, *store, server->PrintBridge());
  root.Spawn([&puller](std::stop_token st) { puller.Run(st); });

  // 22. Serving, on its own thread; its outcome wakes the wait below.
  ServeOutcome outcome;
  std::thread servingThread([&] {
    common::Logf("🚀 Tela local do totem em http://{}", addr);
    auto bound = server->Listen(addr);
    if (!bound) {
      outcome.Set(common::Fail(bound.error()));
      return;
    }
    if (hooks.serving) hooks.serving();
    outcome.Set(server->Serve());
  });

  // 23. The kiosk page in the default browser, shortly after the server starts.
  if (!cfg.noBrowser && !cfg.service) {
    root.Spawn([&sys, port = cfg.port](std::stop_token st) {
      if (!common::SleepFor(st, 350ms)) return;
      std::string url = "http://127.0.0.1:" + port;
      common::Logf("🌐 Abrindo interface do totem no navegador padrão: {}", url);
      if (auto opened = sys.OpenURL(url); !opened) {
        common::Logf("⚠️ Não foi possível abrir o navegador automaticamente: {}", opened.error());
      }
    });
  }

  // Serving until a stop request or the server's end.
  common::Status result;
  if (auto served = outcome.WaitUnlessStopped(stop)) {
    if (!*served) {
      common::Logf("❌ Servidor HTTP encerrou com erro: {}", served->error());
      result = common::Fail(served->error());
    }
  } else {
    common::LogLine("🛑 Encerrando o agente graciosamente...");
  }

  // Shutdown, in order: the server first (its grace), then the synchroniser, then everything under
  // the root context; the store closes last. A database lock another program holds ends every
  // wait for it a little before the grace does, so nothing after waits for it in turn.
  const std::chrono::milliseconds grace = hooks.serverGrace ? hooks.serverGrace() : std::chrono::milliseconds(10s);
  const auto stopStart = std::chrono::steady_clock::now();
  store->EndWaitsAt(stopStart + grace - std::min(StopTiming{}.answerMargin, grace / 2));
  (void)server->Shutdown(stopStart + grace);
  servingThread.join();
  syncer.Stop();
  root.RequestStop();
  usb.monitor().Stop();
  queue->Stop();
  root.Join();
  common::LogLine("👋 Agente encerrado.");
  kioskConfigHook.Publish(nullptr);
  server.reset();
  return result;
}

}  // namespace agent
