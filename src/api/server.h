#pragma once
// The agent's local HTTP server: the JSON API under /api/v1/, the kiosk page, the health answer
// and the live event stream, behind the access rules (Host check, allowed origins, agent key).
//
// Wiring (the agent start-up):
//   api::Deps d;  d.Store = store; d.Queue = &queue; d.Printers = &printers; d.Syncer = &syncer;
//                 d.USB = nullptr (optional); d.Updater = nullptr (optional); d.Pages = &pages;
//                 d.AgentKey = key; d.AllowedOrigins = origins; d.Version = version;
//   auto server = api::Server::New(std::move(d));          // error: agent key under 16 bytes
//   task:  common::Status st = (*server)->ListenAndServe("127.0.0.1:8080");
//   stop:  (*server)->Shutdown(std::chrono::steady_clock::now() + 10s);   // first, before the rest
//
// However busy the other routes are, the health answer (made from memory, on the I/O thread),
// bootstrap and check-in (a pool of their own) still answer: a USB long poll holds no thread
// while it waits, a request whose client went away is stopped, and the routes that wait on the
// cloud are served a few at a time (`Timing::slow_routes`), the rest refused with 503 at once.
//
// Owner: the agent start-up. Thread-safety: `ListenAndServe` runs on one task, `Shutdown` and the
// other public operations may be called from any task. Lifetime: the Deps must outlive the
// server; the server must be destroyed only after `ListenAndServe` has returned (its destructor
// joins the request workers). The synchroniser callbacks it registers stay registered and do
// nothing once the server is gone.
//
// For the synchroniser's ping: syncer.SetReport(version, [&s](std::stop_token st, auto deadline) {
//   return s.PrinterReport(st, deadline); });

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/background.h"
#include "api/deps.h"
#include "api/live.h"
#include "api/request_deadline.h"
#include "cloud/kiosk_session.h"
#include "cloud/pairing.h"
#include "cloud/print_bridge.h"
#include "cloud/syncer.h"
#include "common/run_context.h"
#include "common/error.h"
#include "common/timefmt.h"
#include "db/store.h"
#include "http/long_poll.h"
#include "http/message.h"
#include "http/router.h"
#include "http/server.h"
#include "label/label_config.h"
#include "printer/print_queue.h"
#include "printer/printer_manager.h"
#include "printer/status.h"

#include <nlohmann/json.hpp>

namespace api {

struct Timing {
  std::chrono::milliseconds live_ping{15000};      // keeps idle event streams (and proxies) alive
  std::chrono::milliseconds recent_checkin{60000};  // a repeat scan within this is "recent"
  std::chrono::milliseconds state_fresh{20000};     // a recorded printer state younger than this is reused
  std::chrono::milliseconds probe_limit{4000};      // a request never waits longer for a printer probe
  std::chrono::milliseconds event_page{20000};      // the link of the event's public page
  std::chrono::milliseconds pairing{90000};         // pairing by code and its first full sync
  std::chrono::milliseconds sync{90000};            // a sync asked for through the API
  std::chrono::milliseconds discovery{12000};       // the cloud discovery a setup screen asks for
  std::chrono::milliseconds node_choice{8000};      // the quick node choice around pairing
  // Label media, calibration and USB.
  std::chrono::milliseconds hardware_status{5000};  // the printer's own status read by a request
  std::chrono::milliseconds language_wait{90000};   // longest wait for the USB printer's language
  std::chrono::milliseconds language_step{2000};    // between two looks at it
  std::chrono::milliseconds disagree_check{8000};   // the first roll's comparison with the printer
  std::chrono::milliseconds job_follow{40000};      // how long a configuration job is followed
  std::chrono::milliseconds job_poll{500};          // between two reads of that job
  std::chrono::milliseconds job_settle{2000};       // after it ends, before the printer is asked again
  std::chrono::milliseconds usb_wait_max{25000};    // the longest USB long poll (it holds no thread)
  // Limits.
  // Bytes an event stream may hold unwritten (its client not reading); one more event then closes
  // it, and the page reconnects and reads the state afresh. One event larger than this (a kiosk
  // configuration with pictures) still goes out to a client that keeps up.
  size_t live_unwritten_max = 1 << 20;
  // Requests of the routes that wait on the cloud (pairing, sync, discovery, updates, walk-up
  // registration, the event page) served at once; more are refused with 503 at once, so they never
  // take the threads that check-ins and the status need.
  int slow_routes = 8;
};

// What the server is built from. The server owns none of these.
struct Deps {
  db::LocalStore* Store = nullptr;
  printer::Queue* Queue = nullptr;
  printer::Manager* Printers = nullptr;
  cloud::Syncer* Syncer = nullptr;  // may be absent
  USBMonitor* USB = nullptr;       // absent when USB monitoring is off
  UpdateManager* Updater = nullptr;  // absent when there is none
  cloud::KioskPages* Pages = nullptr;  // the event page links; absent without a synchroniser
  std::string AgentKey;
  std::vector<std::string> AllowedOrigins;
  std::string Version;
  // What the default-printer route adds to its answer when a setting the agent reads at every
  // start names the printer in force instead of the saved one (empty when none does).
  std::string DefaultPrinterPinned;
  bool StoreManaged = false;
  // Shorter values in tests.
  Timing timing;
  http::Options http;
  cloud::PairingOptions pairing;  // tests leave out the development clouds of this computer
  // The agent's root stop: the server's background tasks (calibration follow-ups, printer probes)
  // end on it, as they do at `Shutdown`.
  std::stop_token Stop;
};

class Server {
 public:
  // Fails with "chave do agente ausente ou curta demais (mínimo 16 caracteres)" for a key under
  // 16 bytes. Registers the live-event callbacks with the synchroniser when there is one.
  static common::Result<std::unique_ptr<Server>> New(Deps d);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The whole route table inside the access chain.
  http::Response Handle(http::Request& req);

  // Binds `addr` ("host:port", "[::1]:port"); a port another process holds fails with an error
  // carrying http::ErrPortTaken. Returns the bound port.
  common::Result<uint16_t> Listen(std::string_view addr);
  // Serves after `Listen` until `Shutdown`; then success.
  common::Status Serve();
  // Listen then Serve.
  common::Status ListenAndServe(std::string_view addr);
  // Graceful stop: no new connections, idle ones closed, open event streams ended (clients
  // reconnect), requests in flight finish until `deadline`, after which the error
  // http::ErrShutdownDeadline. Before serving: nothing (and a later ListenAndServe returns at once).
  common::Status Shutdown(std::chrono::steady_clock::time_point deadline);

  // The printer part of the synchroniser's ping (cloud::Syncer::ReportFn): name, ready, problem,
  // connected, and model and language of a matching USB printer. Uses the state the queue
  // recorded in the last 20 s, else probes the default printer for at most 4 s (and `deadline`).
  nlohmann::json PrinterReport(std::stop_token stop, std::chrono::steady_clock::time_point deadline);

  // Sends one live event to every open stream without blocking.
  void BroadcastLive(std::string_view type, const nlohmann::json& data);

  // The display host name.
  std::string Hostname() const;
  void SetHostname(std::string name);

  // Badge building shared with the remote print bridge.
  struct BadgeContext {
    std::string language;  // "ZPL" or "EPL"
    label::LabelConfig label;
  };
  BadgeContext badgeContext();
  std::string reprintPayload(const db::ParticipantRecord& p);

  const Deps& deps() const { return d_; }

  // The one print bridge of the agent, for the remote print puller. Lives as long as the server.
  cloud::PrintBridge& PrintBridge() { return *bridge_; }

  // Queues a calibration when the roll in force differs from the last one calibrated (its height,
  // media type or resolution); waits in the background for a USB printer's language when needed.
  // True when a calibration was queued or that wait started. Returns at once.
  bool CalibrateIfRollChanged();

 private:
  friend class RemoteBridge;
  explicit Server(Deps d);
  void BuildRoutes();
  // The lane each route's handler runs in (routes.cpp).
  static http::Lane RouteLane(std::string_view method, std::string_view path);
  // `h` under the bound on slow routes.
  http::Handler bounded(http::Handler h);
  http::Response cors(http::Request& req);
  // The refusal the Host and Origin rules give `req`, judged from its headers; none when it passes.
  std::optional<http::Response> refusedByHostOrOrigin(const http::Request& req) const;
  // Whether the request presents the agent key.
  bool keyPresented(const http::Request& req) const;
  // What the request line and headers of a request with a body decide about it, before any of
  // the body is read (body_admission.cpp): its room when it may be read.
  struct BodyAdmission {
    enum Verdict {
      kRead,     // `room` bytes at most
      kRefused,  // the access chain answers it from its headers (Host, Origin, a pre-flight, a
                 // path no route of its method takes, a key route without the key)
      kNoBody,   // its route takes no body: 413
    } verdict = kRefused;
    size_t room = 0;
  };
  BodyAdmission admitBody(const http::Request& head) const;
  size_t bodyRoom(const http::Request& head) const { return admitBody(head).room; }
  // The answer to a request whose body was left unread for its route or for the bodies held at
  // once; none when the access chain answers it on.
  std::optional<http::Response> refusedForItsBody(const http::Request& req) const;
  http::Response handlePage(http::Request& req);

  // Handlers (one file per group).
  http::Response handleHealth(http::Request& req);
  http::Response handleBootstrap(http::Request& req);
  http::Response handleAgentLiveStream(http::Request& req);
  http::Response handleCheckin(http::Request& req);
  http::Response handleCheckinPreview(http::Request& req);
  http::Response handleReprint(http::Request& req);
  http::Response handlePrintRaw(http::Request& req);
  http::Response handleJobList(http::Request& req);
  http::Response handleJobGet(http::Request& req);
  http::Response handleJobRetry(http::Request& req);
  http::Response handleJobCancel(http::Request& req);
  http::Response handleOnboardingComplete(http::Request& req);
  http::Response handleMapGet(http::Request& req);
  http::Response handleTotemModeGet(http::Request& req);
  http::Response handleTotemModeSet(http::Request& req);
  http::Response handleKioskConfigGet(http::Request& req);
  http::Response handleKioskConfigSet(http::Request& req);
  http::Response handleStatus(http::Request& req);
  http::Response handlePrinters(http::Request& req);
  http::Response handleSelfRegister(http::Request& req);
  http::Response handleKioskPage(http::Request& req);
  http::Response handleQR(http::Request& req);
  http::Response handlePair(http::Request& req);
  http::Response handleCloudDiscover(http::Request& req);
  http::Response handleSync(http::Request& req);
  http::Response handleRetryRejected(http::Request& req);
  http::Response handleUpdateStatus(http::Request& req);
  http::Response handleUpdateCheck(http::Request& req);
  http::Response handleUpdateApply(http::Request& req);
  http::Response handleMediaGet(http::Request& req);
  http::Response handleMediaSet(http::Request& req);
  http::Response handleThermalMode(http::Request& req);
  http::Response handleCalibrate(http::Request& req);
  http::Response handlePrintTest(http::Request& req);
  http::Response handleSetDefaultPrinter(http::Request& req);
  http::Response handleUSB(http::Request& req);
  http::Response handleUSBEvents(http::Request& req);
  http::Response handleUSBRefresh(http::Request& req);
  http::Response handleFontsGet(http::Request& req);
  http::Response handleFontsSet(http::Request& req);
  http::Response handleFontsSample(http::Request& req);

  // Label media and calibration (calibration.cpp).
  std::string activeLanguage();
  // The language a calibration is written in; known false while a USB printer may still appear.
  std::pair<std::string, bool> calibrateLanguage();
  printer::Status hardwareStatus(std::stop_token stop, std::chrono::milliseconds limit);
  std::pair<label::LabelConfig, std::string> effectiveLabel(std::stop_token stop);
  bool calibrateRoll(const label::LabelConfig& c, const std::string& prev, const std::string& key,
                     const std::string& lang);
  void calibrateIfPrinterDisagrees(std::stop_token stop, const label::LabelConfig& c);
  void afterJob(std::string jobID);
  // Queues a printer command for the request `req`, refused once that request's client no longer waits.
  http::Response enqueueConfig(const http::Request& req, const std::string& cmd, std::string_view message);
  bool managedByPanel();
  nlohmann::json usbView(const printer::USBSnapshot& snap);
  // Fonts and the remote print bridge.
  label::FontScales fontsFromQuery(label::FontScales base, const http::Request& req);
  db::ParticipantRecord sampleParticipant(const http::Request& req);
  struct FontBadge {
    std::string language;
    label::LabelConfig label;
    db::ParticipantRecord participant;
    std::string payload;
  };
  common::Result<FontBadge> fontBadge(const http::Request& req, label::FontScales& saved);
  common::Result<std::string> prepareRemote(std::stop_token stop, std::string_view kind,
                                            std::string_view participantID, std::string_view payload);
  common::Result<std::string> prepareTest(std::stop_token stop, std::string_view raw);

  http::Response jobAction(http::Request& req, const std::function<common::Status(std::string_view id)>& act,
                           std::string_view ok_msg);
  void afterCommit(const std::optional<db::PrintJob>& job);
  std::string effectivePrinter(std::string_view requested);
  http::Handler requireKey(http::Handler h);
  void maybeAdoptCloudHeader(const http::Request& req);
  std::string config(std::string_view key);
  std::string endpointID();
  common::Result<db::ParticipantRecord> resolveEventParticipant(std::string_view code);
  std::string currentTotemMode();
  // Saves a value whose failed save the answer does not report; the failure is logged.
  void saveQuietly(std::string_view key, std::string_view value);
  bool selfRegisterAllowed();
  nlohmann::json usbStatus();
  nlohmann::json statsJSON(std::string_view why);
  // Whether a request that records or prints may still act: its client still waits for it (the
  // deadline it sent has not passed) and the server can still answer it.
  common::Status stillWanted(const std::optional<common::Time>& deadline) const;
  // `stillWanted` with the request's own deadline, for the store to ask inside its transaction.
  Admission admission(const http::Request& req) const;
  void preferPoPNow(std::stop_token stop);
  // The store's lock over the kiosk document and the totem mode (not held without a store).
  std::unique_lock<std::mutex> kioskConfigLock();
  std::optional<USBPrinterView> activeUSB();
  printer::PrinterState defaultPrinterState(std::stop_token stop, std::chrono::steady_clock::time_point deadline);
  std::optional<label::LabelConfig> loadConfigLabel(std::string_view key);
  std::optional<label::LabelConfig> loadLabelConfig();
  label::FontScales labelFonts();

  Deps d_;
  const common::Time started_at_;
  const std::chrono::steady_clock::time_point started_steady_;
  std::mutex pairing_mu_;  // held by the one pairing in progress
  mutable std::mutex host_mu_;
  std::string hostname_;  // guarded by host_mu_
  std::atomic<bool> loopback_only_{false};
  // Shared with the synchroniser callbacks (as weak references), which may outlive the server.
  std::shared_ptr<LiveHub> live_;
  // The USB long polls waiting for the monitor's next event. Shared with the monitor's callback
  // (as a weak reference), which may outlive the server.
  std::shared_ptr<http::LongPollGroup> usb_polls_ = std::make_shared<http::LongPollGroup>();
  std::atomic<int> slow_running_{0};  // requests of slow routes being served
  std::unique_ptr<http::Router> router_;
  // The key routes alone (handlers unused): which requests must present the key.
  std::unique_ptr<http::Router> keyed_;
  std::mutex http_mu_;
  std::unique_ptr<http::Server> http_;  // guarded by http_mu_ (the pointer; the server is thread-safe)
  bool stopped_ = false;                // guarded by http_mu_
  // The shutdown's deadline: past it no request is answered, so none may commit.
  std::atomic<std::chrono::steady_clock::time_point> answer_by_{std::chrono::steady_clock::time_point::max()};
  std::unique_ptr<cloud::PrintBridge> bridge_;
  // Work that outlives its request (an update being applied, a calibration followed, a printer
  // probed); stopped at shutdown and at the agent's root stop, joined by the destructor. Last, so
  // it is destroyed first: its tasks use everything above.
  Background background_;
};

// The stored totem mode for a mode word of the page or the panel: "staff" for staff, balcao, robust
// and advanced (trimmed, any case), "self_service" for every other word.
std::string NormalizeTotemMode(std::string_view mode);

// The remote print bridge over `s` (remote_bridge.cpp).
std::unique_ptr<cloud::PrintBridge> NewRemoteBridge(Server& s);

// True for "localhost" and loopback IP addresses (127.0.0.0/8, ::1), with or without a port.
bool IsLoopback(std::string_view listenHost);

}  // namespace api
