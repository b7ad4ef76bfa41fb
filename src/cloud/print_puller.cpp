/*
 * Pulls print orders from the cloud and reports what became of them. Run purges old remote
 * records, starts ReportLoop on its own thread, then long-polls through Fetch while credentials
 * are present. It passes each order to Accept, which gets a payload from the bridge, records it in
 * the store and wakes its printer. Accept calls Kick, so the report thread runs ReportOnce soon;
 * that pass reads the store's pending orders and sends progress or a result through Post. Failed
 * polls sleep for PollPause, which grows with the run of failures.
 */
#include "cloud/print_puller.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "cloud/errors.h"
#include "cloud/http_transfer.h"
#include "common/log.h"
#include "common/log_text.h"
#include "common/text.h"

namespace cloud {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPurgeAge = std::chrono::hours(24 * 7);  // reported orders are kept this long
constexpr int kLogEvery = 20;                            // a failing poll is logged at 1, 20, 40, ...

// No HTTP answer came back (refused, reset, timed out): every other call of this pass would meet
// the same wall.
bool IsTransportFailure(const common::Error& err) { return common::As<TransferError>(err) != nullptr; }

// An HTTP 404 or 409 answer to a result ends the retrying of that order just as a success does.
bool CountsAsReported(const common::Error& err) {
  const auto* http = common::As<HTTPError>(err);
  return http != nullptr && (http->status == 404 || http->status == 409);
}

// The result an ended job gives its order; none while the job still waits or prints.
std::optional<std::pair<std::string, std::string>> ResultOf(const db::PrintJob& job) {
  if (job.Status == "DONE") return std::pair{std::string("DONE"), std::string()};
  // A FAILED job with a blank error still reports a reason; CANCELED is sent to the cloud as
  // FAILED with its own text.
  if (job.Status == "FAILED") {
    std::string why(common::TrimSpace(job.LastError));
    if (why.empty()) why = "A impressora não conseguiu imprimir.";
    return std::pair{std::string("FAILED"), why};
  }
  if (job.Status == "CANCELED") return std::pair{std::string("FAILED"), std::string("Cancelado no totem.")};
  return std::nullopt;
}

}  // namespace

PrintPuller::PrintPuller(Syncer& syncer, db::LocalStore& store, PrintBridge& bridge)
    : s_(syncer), store_(store), bridge_(bridge), timing_(syncer.options().timing) {}

void PrintPuller::Run(std::stop_token stop) {
  if (auto purged = store_.PurgeRemoteJobs(kPurgeAge); purged && *purged > 0) {
    common::Logf("[Print] {} registro(s) antigos de impressão remota removidos.", *purged);
  }
  // The report thread watches Run's `stop`, not the jthread's own token, so it ends with the
  // caller's stop; the jthread joins it as Run returns.
  std::jthread report([this, stop](std::stop_token) { ReportLoop(stop); });
  int failures = 0;
  while (!stop.stop_requested()) {
    Credentials c = s_.CurrentCreds();
    if (c.Token.empty() || c.EndpointID.empty()) {
      if (!common::SleepFor(stop, timing_.PrintUnpairedWait)) break;
      continue;
    }
    auto started = Clock::now();
    auto orders = Fetch(stop, c);
    if (!orders) {
      // A fetch cut short by stop is neither counted nor logged.
      if (stop.stop_requested()) break;
      ++failures;
      if (failures == 1 || failures % kLogEvery == 0) {
        common::Logf("[Print] não foi possível buscar trabalhos na nuvem ({} falhas; tentando de novo): {}", failures,
                     orders.error());
      }
      if (!common::SleepFor(stop, PollPause(failures, orders.error()))) break;
      continue;
    }
    failures = 0;
    for (const auto& order : *orders) Accept(stop, order);
    // A poll that brought orders is followed at once by the next. An empty one is spaced from its
    // start: with a spacing of 2 s and an answer after 0.5 s, the loop sleeps 1.5 s.
    if (orders->empty()) {
      auto spent = Clock::now() - started;
      if (spent < timing_.PrintPollSpacing && !common::SleepFor(stop, timing_.PrintPollSpacing - spent)) break;
    }
  }
}

std::chrono::milliseconds PrintPuller::PollPause(int failures, const common::Error& err) {
  // At least 1, so the modulo below never divides by zero; the jitter falls in [0, max)
  // milliseconds.
  auto jitter_max = static_cast<uint64_t>(std::max<int64_t>(timing_.PrintBackoffJitter.count(), 1));
  std::chrono::milliseconds pause(static_cast<int64_t>(rng_() % jitter_max));
  if (common::Is(err, ErrUnauthorized)) return pause + timing_.PrintUnauthorizedPause;
  // The exponent stops at 5: failure 1 waits 2 units, failure 2 waits 4, failure 5 and later wait
  // 32, each plus the jitter.
  return pause + timing_.PrintBackoffUnit * (int64_t{1} << std::min(failures, 5));
}

common::Result<std::vector<PulledJob>> PrintPuller::Fetch(std::stop_token stop, const Credentials& c) {
  std::string path = fmt::format("/api/v1/agent/jobs/next?wait={}&limit=5", timing_.PrintPollWait.count());
  // The timeout is the long-poll wait plus slack, so the client does not give up on a poll the
  // server is still holding open.
  auto body = s_.client().Do(std::move(stop), "GET", path, c.Token, std::nullopt,
                             timing_.PrintPollWait + timing_.PrintPollSlack);
  if (!body) return std::unexpected(body.error());
  auto orders = DecodePulledJobs(*body);
  if (!orders) return common::FailWrap(orders.error(), "resposta inválida da nuvem");
  return orders;
}

void PrintPuller::Accept(std::stop_token stop, const PulledJob& order) {
  // Normalised before the id check so the warning can show it, and in the form Prepare is given.
  std::string kind = common::ToUpper(common::TrimSpace(order.Kind));
  // Without an id an order can be neither recognised when offered again nor reported.
  if (order.ID.empty()) {
    common::Logf("[Print] ⚠️ trabalho sem id recebido da nuvem ignorado ({}).", common::LogQuote(kind));
    return;
  }
  auto payload = bridge_.Prepare(std::move(stop), kind, order.ParticipantID, order.ZPL);
  if (!payload) {
    common::Logf("[Print] trabalho {} ({}) recusado: {}", common::LogQuote(order.ID), common::LogQuote(kind), payload.error());
    (void)store_.RejectRemoteJob(order.ID, kind, payload.error().Text());
    Kick();
    return;
  }
  auto accepted = store_.AcceptRemoteJob(order.ID, order.ParticipantID, db::NewJob{kind, bridge_.Printer(), *payload, true});
  if (!accepted) {
    common::Logf("[Print] não foi possível enfileirar o trabalho {}: {}", common::LogQuote(order.ID), accepted.error());
    return;
  }
  // Only the first acceptance of an id logs and wakes the printer; an order offered again only
  // reaches Kick.
  if (accepted->IsNew && accepted->Job) {
    std::string name(common::TrimSpace(order.ParticipantName));
    common::Logf("[Print] 📥 trabalho {} ({}{}) recebido da nuvem.", common::LogQuote(order.ID), common::LogQuote(kind),
                 name.empty() ? "" : " " + name);
    bridge_.Wake(accepted->Job->Printer);
  }
  Kick();
}

void PrintPuller::ReportLoop(std::stop_token stop) {
  auto next_tick = Clock::now() + timing_.PrintReportEvery;
  while (!stop.stop_requested()) {
    bool kicked = kick_.WaitUntil(stop, next_tick);
    if (stop.stop_requested()) return;
    // Only a tick moves the schedule, so a kick adds an extra pass without delaying the next tick.
    if (!kicked) {
      next_tick += timing_.PrintReportEvery;
      if (next_tick < Clock::now()) next_tick = Clock::now() + timing_.PrintReportEvery;  // ticks missed are dropped
    }
    ReportOnce(stop);
  }
}

common::Status PrintPuller::Post(std::stop_token stop, const Credentials& c, const std::string& order_id,
                                 std::string_view what, const nlohmann::json& body) {
  // The id is the cloud's text: one escaped path segment, whatever it holds.
  std::string path = "/api/v1/agent/jobs/" + EscapePathSegment(order_id) + "/" + std::string(what);
  auto res = s_.client().DoJSON(std::move(stop), "POST", path, c.Token, body, timing_.PrintReportTimeout);
  if (!res) return std::unexpected(res.error());
  return {};
}

void PrintPuller::ReportOnce(std::stop_token stop) {
  auto pending = store_.PendingRemoteJobs();
  if (!pending || pending->empty()) return;
  for (auto& order : *pending) {
    if (stop.stop_requested()) return;
    // Credentials are read again for each order, so a token change mid-pass is used at once, and a
    // cleared token ends the pass.
    Credentials c = s_.CurrentCreds();
    if (c.Token.empty()) return;
    if (order.Result.empty()) {
      auto job = store_.GetJob(order.LocalID);
      if (!job) {
        // A job the store no longer has gets a FAILED result stored here, which is sent on a later
        // pass; any other read error just skips the order.
        if (common::Is(job.error(), db::ErrJobNotFound)) {
          (void)store_.SetRemoteResult(order.RemoteID, "FAILED", "O trabalho sumiu da fila do totem.");
        }
        continue;  // a vanished job's result goes out in a later pass
      }
      auto result = ResultOf(*job);
      if (!result) {
        // Progress goes out at most once per PrintProgressEach for each order, the first time at
        // once.
        bool due = !order.ProgressAt || common::Now() - *order.ProgressAt >= timing_.PrintProgressEach;
        if (!due) continue;
        // Stamped before sending: a failed report waits its turn like a sent one.
        (void)store_.TouchRemoteProgress(order.RemoteID);
        auto sent = Post(stop, c, order.RemoteID, "progress",
                         {{"message", std::string(common::TrimSpace(job->LastError))}});
        // A refused credential or a lost connection ends the pass; any other failure moves on to
        // the next order.
        if (!sent && (common::Is(sent.error(), ErrUnauthorized) || IsTransportFailure(sent.error()))) return;
        continue;
      }
      (void)store_.SetRemoteResult(order.RemoteID, result->first, result->second);
      order.Result = result->first;
      order.Error = result->second;
    }
    auto sent = Post(stop, c, order.RemoteID, "result", {{"status", order.Result}, {"error", order.Error}});
    if (sent || CountsAsReported(sent.error())) {
      (void)store_.MarkRemoteReported(order.RemoteID);
      continue;
    }
    if (common::Is(sent.error(), ErrUnauthorized) || IsTransportFailure(sent.error())) return;
  }
}

}  // namespace cloud
