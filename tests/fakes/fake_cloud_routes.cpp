// The routes built into the fake cloud: health, presence, token refresh and the uploads.
#include "fake_cloud.h"

namespace fake {

void FakeCloud::InstallBuiltinRoutes() {
  // The body is read under mu_ on every request, so a change to health_body_ shows on the next
  // GET.
  Route("GET", "/health", [this](const Request&) {
    Reply r;
    {
      std::lock_guard lock(mu_);
      r.body = health_body_;
    }
    return r;
  });
  // The ping route only checks the token and answers an empty object.
  Route("POST", "/api/v1/sync/ping", [this](const Request& r) {
    if (auto denied = RequireAuth(r)) return *denied;
    return Reply::Ok(nlohmann::json::object());
  });
  Route("POST", "/api/v1/sync/refresh", [this](const Request& r) { return HandleRefresh(r); });
  Route("POST", "/api/v1/sync/checkin", [this](const Request& r) { return HandleCheckin(r); });
  Route("POST", "/api/v1/sync/self-register", [this](const Request& r) { return HandleRegister(r); });
}

Reply FakeCloud::HandleRefresh(const Request& r) {
  // Expired tokens are accepted here, so a kiosk can renew after expiry; other failures are still
  // refused.
  if (auto denied = RequireAuth(r, /*allow_expired=*/true)) return *denied;
  std::chrono::seconds ttl;
  bool revoke;
  {
    std::lock_guard lock(mu_);
    ttl = refresh_ttl_;
    revoke = refresh_revokes_;
  }
  // The new token is issued before the old one is revoked. ttl and revoke are read together under
  // mu_, so a concurrent setter cannot mix them.
  std::string fresh = IssueToken(ttl);
  if (revoke) Revoke(r.Bearer());
  return Reply::Ok({{"token", fresh}});
}

Reply FakeCloud::HandleCheckin(const Request& r) {
  if (auto denied = RequireAuth(r)) return *denied;
  nlohmann::json body = r.Json();
  if (!body.is_object() || !body.contains("checkins") || !body["checkins"].is_array()) {
    return Reply::Error(400, "lote inválido");
  }
  nlohmann::json results = nlohmann::json::array();
  std::function<void(nlohmann::json&)> filter;
  {
    std::lock_guard lock(mu_);
    // Results follow the order of the batch. Rejected ids answer REJECTED with their stored
    // message and are not recorded. Other entries overwrite the stored entry and add a receipt, so
    // a batch sent twice counts 2 receipts per id. An entry without client_id is stored under "".
    for (const auto& entry : body["checkins"]) {
      std::string id = entry.value("client_id", "");
      if (auto rej = rejected_.find(id); rej != rejected_.end()) {
        results.push_back({{"client_id", id}, {"status", "REJECTED"}, {"error", rej->second}});
        continue;
      }
      auto& rec = checkins_[id];
      rec.entry = entry;
      rec.receipts++;
      results.push_back({{"client_id", id}, {"status", "OK"}, {"error", ""}});
    }
    filter = results_filter_;
  }
  // The filter is copied under mu_ and run without it. It may rewrite or drop results before they
  // are sent.
  if (filter) filter(results);
  return Reply::Ok({{"results", results}});
}

Reply FakeCloud::HandleRegister(const Request& r) {
  if (auto denied = RequireAuth(r)) return *denied;
  nlohmann::json in = r.Json();
  if (!in.is_object() || in.value("client_id", "").empty()) return Reply::Error(400, "cadastro inválido");
  std::string client_id = in.value("client_id", "");
  nlohmann::json data;
  std::function<void(nlohmann::json&)> filter;
  {
    std::lock_guard lock(mu_);
    // Registration is keyed by client_id. The first call creates "cloud-p-N" from the counter.
    // Later calls return the stored record unchanged, even when their fields differ.
    auto it = registrations_.find(client_id);
    if (it == registrations_.end()) {
      nlohmann::json custom = nlohmann::json::object();
      // A phone number is kept only as the custom field "Telefone". A missing category becomes
      // "Participante".
      if (in.contains("phone")) custom["Telefone"] = in["phone"];
      data = {{"id", "cloud-p-" + std::to_string(next_participant_++)},
              {"client_id", client_id},
              {"event_id", in.value("event_id", "")},
              {"name", in.value("name", "")},
              {"document", in.value("document", "")},
              {"category", in.value("category", "Participante")},
              {"qr_code", in.value("qr_code", "")},
              {"email", in.value("email", "")},
              {"company", in.value("company", "")},
              {"job_title", in.value("job_title", "")},
              {"custom_fields", custom}};
      it = registrations_.emplace(client_id, data).first;
    }
    data = it->second;
    filter = registration_filter_;
  }
  // The filter changes only this reply's copy; the stored registration is untouched.
  if (filter) filter(data);
  return Reply::Ok(data);
}

}  // namespace fake
