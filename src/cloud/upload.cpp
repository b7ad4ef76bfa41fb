// Upload of walk-up registrations and check-ins, and the cloud's verdicts written back.
//
// Nothing is dropped: a row stays queued until the cloud acknowledges the revision that was sent.
// A check-in changed while its upload was in flight (its print finished, say) keeps its newer
// revision, so the store ignores the verdict and the row goes again with the same client_id.
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/answers.h"
#include "cloud/errors.h"
#include "cloud/manifest_page.h"
#include "cloud/syncer.h"
#include "common/json_out.h"
#include "common/log.h"
#include "common/log_text.h"
#include "db/store.h"

namespace cloud {
namespace {

constexpr int kMaxPushRounds = 200;     // full batches in one push before yielding to the cycle
constexpr int kRegistrationBatch = 100;  // registrations read per push

const char* const kInvalidRegistration = "resposta de cadastro inválida; dados continuam salvos no totem";

nlohmann::ordered_json CheckinEntry(const db::PendingCheckin& p, const Credentials& c) {
  nlohmann::ordered_json e;
  e["client_id"] = p.ID;
  e["participant_id"] = p.ParticipantID;
  e["endpoint_id"] = p.EndpointID.empty() ? c.EndpointID : p.EndpointID;
  e["timestamp"] = common::RFC3339Nano(p.CheckinTime);
  e["print_status"] = p.PrintStatus;
  e["reprint_count"] = p.ReprintCount;
  return e;
}

// The participant the cloud accepted, or nullopt when the answer does not confirm `reg`.
std::optional<db::ParticipantRecord> AcceptedRegistration(const std::string& answer, const db::PendingRegistration& reg,
                                                          const Credentials& c) {
  ManifestPageReader reader;
  auto a = reader.ReadParticipantAnswer(answer);
  if (!a || !a->success) return std::nullopt;
  const ManifestParticipant& d = a->data;
  if (d.id.empty() || a->client_id != reg.ID || d.event_id != c.EventID || d.qr_code.empty()) return std::nullopt;
  db::ParticipantRecord p;
  p.ID = d.id;
  p.EventID = d.event_id;
  p.Name = d.name;
  p.Document = d.document;
  p.Category = d.category;
  p.QRCode = d.qr_code;
  p.Email = d.email;
  p.Company = d.company;
  p.JobTitle = d.job_title;
  // The cloud's own bytes, as the manifest stores them; absent, null or "" is no fields at all.
  p.CustomFields = d.custom_fields.empty() || d.custom_fields == "null" || d.custom_fields == "\"\"" ? "{}"
                                                                                                  : d.custom_fields;
  return p;
}

}  // namespace

Syncer::Upload Syncer::Push(std::stop_token stop, const Credentials& c) {
  Upload out;
  // Registrations first: their participants' check-ins are held back until they are confirmed.
  std::optional<common::Error> reg_err = PushRegistrations(stop, c);
  std::optional<common::Error> checkin_err = PushCheckins(stop, c, out.acked);
  std::vector<common::Error> errs;
  if (checkin_err) errs.push_back(*checkin_err);
  if (reg_err) errs.push_back(*reg_err);
  if (!errs.empty()) out.err = JoinErrors(errs);
  return out;
}

std::optional<common::Error> Syncer::PushCheckins(std::stop_token stop, const Credentials& c, int64_t& acked) {
  const int batch = opts_.PushBatch;
  for (int round = 0; round < kMaxPushRounds; ++round) {
    auto pending = store_->PendingCheckinsForEvent(c.EventID, batch);
    if (!pending) return common::Error::Wrap(pending.error(), "erro lendo fila local");
    if (pending->empty()) return std::nullopt;

    nlohmann::ordered_json req;
    req["event_id"] = c.EventID;
    req["tenant_id"] = c.TenantID;
    req["checkins"] = nlohmann::ordered_json::array();
    for (const auto& p : *pending) req["checkins"].push_back(CheckinEntry(p, c));
    auto res = client_->Do(stop, "POST", "/api/v1/sync/checkin", c.Token, common::EncodeJSON(req),
                           opts_.timing.RequestTimeout);
    if (!res) return res.error();

    auto answer = DecodeSyncAnswer(*res);
    if (!answer || !answer->success) {
      return common::Error(fmt::format("resposta de sincronização inválida ({} / {})",
                                       answer ? std::string("<nil>") : answer.error().Text(),
                                       answer ? answer->error : std::string()));
    }
    std::unordered_map<std::string, std::pair<std::string, std::string>> results;  // id -> status, error
    for (const auto& r : answer->results) results[r.client_id] = {r.status, r.error};
    std::vector<db::SyncAck> acks;
    size_t unconfirmed = 0;
    for (const auto& p : *pending) {
      auto it = results.find(p.ID);
      if (it != results.end() && it->second.first == "OK") {
        acks.push_back({p.ID, p.Rev, 1, ""});
      } else if (it != results.end() && it->second.first == "REJECTED") {
        common::Logf("[Sync] ⚠️ check-in {} rejeitado pela nuvem: {}", p.ID, common::LogQuote(it->second.second));
        acks.push_back({p.ID, p.Rev, 2, it->second.second});
      } else {
        ++unconfirmed;
      }
    }
    if (auto applied = store_->ApplySyncAcks(acks); !applied) {
      return common::Error::Wrap(applied.error(), "falha ao registrar confirmações");
    }
    acked += static_cast<int64_t>(acks.size());
    if (unconfirmed > 0) {
      return common::Error(fmt::format("nuvem não confirmou {} de {} check-ins (permanecem na fila)", unconfirmed,
                                       pending->size()));
    }
    if (static_cast<int>(pending->size()) < batch) {
      if (acked > 0) common::Logf("[Sync] ✅ {} check-in(s) confirmados pela nuvem.", acked);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<common::Error> Syncer::PushRegistrations(std::stop_token stop, const Credentials& c) {
  auto regs = store_->PendingRegistrations(c.EventID, c.EndpointID, kRegistrationBatch);
  if (!regs) return regs.error();
  std::vector<common::Error> errs;
  for (const auto& reg : *regs) {
    auto res = client_->Do(stop, "POST", "/api/v1/sync/self-register", c.Token, reg.Payload, opts_.timing.RequestTimeout);
    if (!res) {
      (void)store_->RegistrationError(reg.ID, res.error().Text());
      errs.push_back(res.error());
      const HTTPError* he = common::As<HTTPError>(res.error());
      // A refusal of this one registration (400, 409, 422...) does not stop the others; a
      // transport, server or credential failure would fail them all alike.
      if (he == nullptr || he->status >= 500) break;
      continue;
    }
    auto accepted = AcceptedRegistration(*res, reg, c);
    if (!accepted) {
      (void)store_->RegistrationError(reg.ID, kInvalidRegistration);
      errs.push_back(common::Error(kInvalidRegistration));
      continue;
    }
    if (auto ok = store_->ConfirmRegistration(reg.ID, *accepted); !ok) errs.push_back(ok.error());
  }
  if (errs.empty()) return std::nullopt;
  return JoinErrors(errs);
}

}  // namespace cloud
