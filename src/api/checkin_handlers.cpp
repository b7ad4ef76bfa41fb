// Check-in, preview, reprint and raw printing.
#include <fmt/format.h>

#include "api/badge.h"
#include "api/json_out.h"
#include "api/print_names.h"
#include "api/records_json.h"
#include "api/request_deadline.h"
#include "api/server.h"
#include "api/storage_answers.h"
#include "common/log.h"
#include "common/text.h"
#include "label/label_media.h"
#include "label/zpl_render.h"
#include "label/zpl_validate.h"
#include "printer/targets.h"

namespace api {

namespace {

// Builds the error body with a machine word in "status" and a readable message in "error". Raw
// printing answers through JsonError instead.
http::Response StatusError(int status, std::string_view word, std::string_view text) {
  return JsonOut(status, {{"status", word}, {"error", text}});
}

// A printer the caller named that no printer could ever be; blank means the default printer.
std::optional<std::string> BadPrinter(std::string_view requested) {
  // A blank or all-space name is accepted and leaves the choice to the default printer.
  if (common::TrimSpace(requested).empty()) return std::nullopt;
  // The returned text is the whole message for a 400 answer; none means the name passed
  // CheckTarget.
  if (auto ok = printer::CheckTarget(requested); !ok) return "Impressora inválida: " + ok.error().Text();
  return std::nullopt;
}

}  // namespace

std::string Server::endpointID() {
  // An empty configured endpoint_id falls back to the machine's hostname.
  std::string id = config("endpoint_id");
  return id.empty() ? Hostname() : id;
}

common::Result<db::ParticipantRecord> Server::resolveEventParticipant(std::string_view code) {
  // A failure to read the current event_id is passed on unchanged, before any lookup of the code.
  auto event = d_.Store->GetConfig("event_id");
  if (!event) return common::Fail(event.error());
  return d_.Store->ResolveParticipantForEvent(*event, code);
}

// After the store has committed, nothing may turn the answer into a failure: the operator would
// scan again and be told the participant is already in.
void Server::afterCommit(const std::optional<db::PrintJob>& job) {
  try {
    // The queue is woken only when a job was created, and only for that job's printer; the syncer
    // is triggered either way.
    if (job && d_.Queue != nullptr) d_.Queue->Notify(job->Printer);
    if (d_.Syncer != nullptr) d_.Syncer->Trigger();
  } catch (const std::exception& e) {
    common::Logf("[Agent API] aviso após registrar: {}", e.what());
  }
}

std::string Server::effectivePrinter(std::string_view requested) {
  // The print queue's resolution is preferred, then the printer manager's; with neither, the
  // trimmed requested name is used as it is.
  if (d_.Queue != nullptr) return d_.Queue->Effective(requested);
  if (d_.Printers != nullptr) return d_.Printers->Effective(requested);
  return std::string(common::TrimSpace(requested));
}

common::Status Server::stillWanted(const std::optional<common::Time>& deadline) const {
  // Two limits apply: the request's own deadline on the wall clock, and the server-wide answer_by_
  // point on the steady clock, read atomically.
  if (deadline && common::Now() > *deadline) return common::Fail(ErrDeadlinePassed);
  if (std::chrono::steady_clock::now() >= answer_by_.load()) return common::Fail(ErrNoLongerAnswered);
  return {};
}

Admission Server::admission(const http::Request& req) const {
  // The deadline is read from the request once, here, so each later call of the admission checks
  // the same limit. The lambda holds this, so it must not outlive the server.
  return [this, deadline = RequestDeadline(req)] { return stillWanted(deadline); };
}

http::Response Server::handleCheckin(http::Request& req) {
  const Admission admit = admission(req);
  auto late = [](const common::Error& err) { return LateAnswer(err, "o check-in não foi registrado"); };
  // The limits are checked before the body is decoded, so a request already too late does no work.
  if (auto wanted = admit(); !wanted) return *late(wanted.error());
  std::string code, printer_name, print_name;
  // Left unset when the body omits it; printing is then the default through value_or(true).
  std::optional<bool> auto_print;
  if (auto bad = Decode(req, {{"code", &code}, {"printer", &printer_name}, {"auto_print", &auto_print},
                              {"print_name", &print_name}}))
    return *bad;
  const std::string trimmed(common::TrimSpace(code));
  if (trimmed.empty()) return StatusError(400, "invalid", "Código do participante (QR code ou CPF) é obrigatório");
  if (auto bad = BadPrinter(printer_name)) return StatusError(400, "invalid", *bad);

  // A walk-up registration confirmed by the cloud meanwhile moves its participant to the cloud's
  // id; the code still leads to it, so the check-in is tried once more on the id it has now.
  common::Result<db::CheckInResult> res = common::Fail(db::ErrNotFound);
  std::string payload;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto p = resolveEventParticipant(trimmed);
    if (!p) {
      if (common::Is(p.error(), db::ErrNotFound))
        return StatusError(404, "not_found", fmt::format("Participante '{}' não encontrado. Procure a recepção.", trimmed));
      return StatusError(500, "error", "Erro ao consultar a base local");
    }
    std::optional<db::NewJob> job;
    // Cleared each pass so badge_zpl only ever holds the badge built from the record resolved in
    // that same pass.
    payload.clear();
    if (auto_print.value_or(true)) {
      auto ctx = badgeContext();
      payload = BuildBadge(*d_.Store, withPrintName(*p, print_name), ctx.language, ctx.label);
      // The fourth field records whether the caller left the printer blank; the printer name
      // itself is already resolved.
      job = db::NewJob{"CHECKIN", effectivePrinter(printer_name), payload, common::TrimSpace(printer_name).empty()};
    }
    // The admission goes to the store so that a commit arriving past either limit can be refused
    // there.
    res = d_.Store->CheckIn(*p, endpointID(), job ? &*job : nullptr, admit);
    // Only a not-found from CheckIn itself earns the second pass, after the code has been resolved
    // again; success and every other error stop the loop.
    if (res || !common::Is(res.error(), db::ErrNotFound)) break;
  }
  if (!res) {
    if (const auto* already = common::As<db::AlreadyCheckedInError>(res.error())) {
      const auto& ap = already->Participant;
      // Example: with recent_checkin at 10 seconds and a check-in 4 seconds ago, recent is true. A
      // participant with no recorded time is never recent.
      bool recent = ap.CheckinAt && (common::Now() - *ap.CheckinAt) < d_.timing.recent_checkin;
      return JsonOut(409, {{"status", "already_checked_in"},
                           {"recent", recent},
                           {"message", "Participante já realizou check-in anteriormente!"},
                           {"participant", ParticipantJSON(ap)},
                           {"checked_in_at", TimeJSON(ap.CheckinAt)},
                           {"job", JobJSON(already->LastJob)},
                           {"can_reprint", true}});
    }
    // Deadline failures are answered before the storage-full and generic cases so the operator
    // learns nothing was stored.
    if (auto answer = late(res.error())) return *answer;
    if (db::IsStorageFull(res.error())) return StorageFullAnswer(kCheckinNotStored);
    return StatusError(500, "error", "Erro ao registrar check-in: " + StoreCause(res.error()));
  }
  // Runs only once the check-in is committed; afterCommit swallows its own errors so this success
  // answer stands.
  afterCommit(res->Job);
  return JsonOut(200, {{"status", "success"},
                       {"message", "Check-in realizado com sucesso!"},
                       {"participant", ParticipantJSON(res->Participant)},
                       {"checkin_id", res->CheckinID},
                       {"job", JobJSON(res->Job)},
                       {"print_status", res->Job ? res->Job->Status : std::string("SKIPPED")},
                       {"badge_zpl", payload}});
}

// Read-only: nothing is stored and no deadline is checked, so a kiosk can show the name and
// print-name choices before committing.
http::Response Server::handleCheckinPreview(http::Request& req) {
  std::string code;
  if (auto bad = Decode(req, {{"code", &code}})) return *bad;
  const std::string trimmed(common::TrimSpace(code));
  if (trimmed.empty()) return StatusError(400, "invalid", "Código do participante é obrigatório");
  auto p = resolveEventParticipant(trimmed);
  if (!p) {
    if (common::Is(p.error(), db::ErrNotFound)) return JsonOut(404, {{"status", "not_found"}});
    return StatusError(500, "error", "Erro ao consultar a base local");
  }
  // push_back turns the null into an array; with no options the answer carries null.
  nlohmann::json options = nullptr;
  for (const auto& o : printNameOptions(p->Name)) options.push_back({{"key", o.key}, {"name", o.name}});
  return JsonOut(200, {{"status", "success"},
                       {"name", p->Name},
                       {"checked_in", p->CheckedIn || p->CheckinAt.has_value()},
                       {"name_options", options}});
}

http::Response Server::handleReprint(http::Request& req) {
  std::string code, participant_id, printer_name, print_name;
  if (auto bad = Decode(req, {{"code", &code}, {"participant_id", &participant_id}, {"printer", &printer_name},
                              {"print_name", &print_name}}))
    return *bad;
  if (auto bad = BadPrinter(printer_name)) return StatusError(400, "invalid", *bad);
  common::Result<db::ParticipantRecord> p = common::Fail(db::ErrNotFound);
  const std::string id(common::TrimSpace(participant_id));
  // An explicit participant_id takes precedence, and code is not looked at then.
  if (!id.empty()) {
    p = d_.Store->GetParticipant(id);
    if (p) {
      std::string event = config("event_id");
      // A participant from another event is treated as missing, but only when an event_id is
      // configured.
      if (!event.empty() && event != p->EventID) p = common::Fail(db::ErrNotFound);
    }
  } else {
    const std::string trimmed(common::TrimSpace(code));
    if (trimmed.empty()) return StatusError(400, "invalid", "informe code ou participant_id");
    p = resolveEventParticipant(trimmed);
  }
  if (!p) {
    if (common::Is(p.error(), db::ErrNotFound)) return StatusError(404, "not_found", "Participante não encontrado");
    return StatusError(500, "error", "Erro ao consultar a base local");
  }
  // The payload is built before the store call and goes to the printer the queue or printer
  // manager resolves.
  db::NewJob job{"REPRINT", effectivePrinter(printer_name), reprintPayload(withPrintName(*p, print_name)),
                 common::TrimSpace(printer_name).empty()};
  // The store refuses with ErrNotCheckedIn when the participant has no check-in, which becomes the
  // 409 below.
  auto stored = d_.Store->Reprint(*p, endpointID(), job, admission(req));
  if (!stored) {
    if (auto late = LateAnswer(stored.error(), kNothingPrinted)) return *late;
    if (common::Is(stored.error(), db::ErrNotCheckedIn))
      return StatusError(409, "not_checked_in", "Participante ainda não fez check-in");
    return StatusError(500, "error", "Erro ao criar reimpressão: " + StoreCause(stored.error()));
  }
  afterCommit(*stored);
  // 202 because the reprint is only queued; the job record tells its later status.
  return JsonOut(202, {{"status", "queued"},
                       {"message", "Reimpressão enfileirada"},
                       {"participant", ParticipantJSON(*p)},
                       {"job", JobJSON(*stored)}});
}

http::Response Server::handlePrintRaw(http::Request& req) {
  std::string text, printer_name;
  if (auto bad = Decode(req, {{"zpl", &text}, {"printer", &printer_name}})) return *bad;
  if (auto bad = BadPrinter(printer_name)) return JsonError(400, *bad);
  // The text is made valid UTF-8 and given the configured label media before validation, so
  // Validate sees the exact bytes that will be queued.
  std::string payload = label::ApplyZPLMedia(label::EnsureUTF8(text), badgeContext().label);
  if (auto ok = label::Validate(payload); !ok) return JsonError(400, "ZPL inválido: " + ok.error().Text());
  // Raw jobs go only through the print queue, with no fallback to the printer manager.
  if (d_.Queue == nullptr) return JsonError(500, "Erro ao enfileirar: fila de impressão indisponível");
  // Unlike check-in and reprint, the printer name is queued as the caller gave it rather than
  // resolved here.
  auto job = d_.Queue->Enqueue(db::NewJob{"RAW", printer_name, payload}, admission(req));
  if (!job) return NotQueuedAnswer(job.error(), "Erro ao enfileirar: ");
  return JsonOut(202, {{"success", true},
                       {"status", "queued"},
                       {"message", "ZPL enfileirado para impressão"},
                       {"job", JobJSON(*job)}});
}

}  // namespace api
