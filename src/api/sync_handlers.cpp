// A synchronisation on demand, the re-sending of rejected check-ins, and the agent's updates.
#include "api/json_out.h"
#include "api/records_json.h"
#include "api/server.h"
#include "api/stop_within.h"
#include "common/log.h"

namespace api {

namespace {

// The single 400 answer shared by update check and update apply when there is no updater.
http::Response NoUpdater() { return JsonError(400, "atualizador não disponível"); }

}  // namespace

http::Response Server::handleSync(http::Request& req) {
  std::optional<bool> full;
  // Decode returns a ready error answer when the body is bad. "full" stays empty when absent, and
  // empty means an incremental sync.
  if (auto bad = Decode(req, {{"full", &full}})) return *bad;
  if (d_.Syncer == nullptr) return JsonError(503, "sincronização com a nuvem indisponível neste agente");
  common::Status synced;
  {
    // The scope ends the StopWithin right after the sync. Its destructor stops and joins its timer
    // before the counts are read.
    StopWithin limit(req.stop, d_.timing.sync);
    synced = d_.Syncer->SyncNow(limit.token(), full.value_or(false));
  }
  nlohmann::json stats = statsJSON("sincronização");
  // "success" follows the sync result. The sync state is read after the sync, so it reflects this
  // attempt.
  nlohmann::json answer = {{"success", synced.has_value()},
                           {"sync", cloud::StateJSON(d_.Syncer->GetState())},
                           {"total_participants", stats["total_participants"]},
                           {"total_checked_in", stats["total_checked_in"]},
                           {"pending_sync", stats["pending_sync"]}};
  answer["stats"] = std::move(stats);
  // The counts go out either way: the caller still sees how far the data is.
  if (!synced) {
    answer["error"] = synced.error().Text();
    // A failed sync answers 502 with the sync's error text alongside the counts.
    return JsonOut(502, answer);
  }
  answer["message"] = "Sincronização executada com sucesso";
  return JsonOut(200, answer);
}

http::Response Server::handleRetryRejected(http::Request&) {
  if (d_.Store == nullptr) return JsonError(500, "banco local indisponível");
  // On success it yields how many rejected check-ins were put back in the queue, and that number
  // is returned as "requeued".
  auto requeued = d_.Store->ResetRejectedCheckins();
  if (!requeued) return JsonError(500, requeued.error().Text());
  if (d_.Syncer != nullptr) d_.Syncer->Trigger();
  return JsonOut(200, {{"success", true}, {"requeued", *requeued}});
}

http::Response Server::handleUpdateStatus(http::Request&) {
  // Still a 200: the page learns that updates are off and which version is running.
  if (d_.Updater == nullptr) return JsonOut(200, {{"enabled", false}, {"version", d_.Version}});
  return JsonOut(200, {{"enabled", true}, {"status", d_.Updater->Status()}});
}

http::Response Server::handleUpdateCheck(http::Request& req) {
  if (d_.Updater == nullptr) return NoUpdater();
  auto offer = d_.Updater->Check(req.stop);
  if (!offer) return JsonError(500, offer.error().Text());
  return JsonOut(200, {{"success", true}, {"update_available", offer->newer}, {"info", offer->info}});
}

http::Response Server::handleUpdateApply(http::Request& req) {
  if (d_.Updater == nullptr) return NoUpdater();
  // Apply checks again itself instead of relying on an earlier check. No newer version, or null
  // info, gives 200 with success false. A non-empty refusal gives 409.
  auto offer = d_.Updater->Check(req.stop);
  if (!offer) return JsonError(500, offer.error().Text());
  if (!offer->newer || offer->info.is_null())
    return JsonOut(200, {{"success", false}, {"message", "O agente já está na versão mais recente."}});
  if (!offer->refused.empty())
    return JsonOut(409, {{"success", false}, {"message", "Atualização recusada: " + offer->refused + "."}});
  // On a task of the server's, past this answer; the updater records a failure in its own state
  // and restarts the agent on success.
  background_.Spawn([updater = d_.Updater, offer = std::move(*offer)](std::stop_token stop) {
    if (auto applied = updater->Apply(stop, offer); !applied)
      common::Logf("[Agent API] ⚠️ atualização não aplicada: {}", applied.error());
  });
  return JsonOut(200, {{"success", true},
                       {"message", "Atualização iniciada em segundo plano. O totem reiniciará em instantes."}});
}

}  // namespace api
