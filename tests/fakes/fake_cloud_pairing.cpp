// The fake cloud's pairing by code and kiosk-session routes.
#include "fake_cloud_pairing.h"

namespace fake {

PairingCloud::PairingCloud(FakeCloud& cloud) : cloud_(cloud) {
  page_ = {{"url", "https://eventos.exemplo/e/ev-1"}, {"checkin_url", "https://eventos.exemplo/e/ev-1/checkin"},
           {"register_url", "https://eventos.exemplo/e/ev-1/cadastro"}, {"origin", "https://eventos.exemplo"},
           {"published", true}, {"expires_at", "2030-01-01T00:00:00Z"}};
  cloud_.Route("POST", "/api/v1/sync/pairing", [this](const Request& r) {
    auto body = r.Json();
    // A body that is not an object gives an empty code, which fails the lookup unless such a code
    // was added.
    std::string code = body.is_object() ? body.value("pairing_code", "") : "";
    Code c;
    {
      std::lock_guard lock(mu_);
      auto it = codes_.find(code);
      if (it == codes_.end()) return Reply::JSON({{"success", false}, {"error", "código inválido ou expirado"}});
      // The Code is copied out, so mu_ is not held across IssueToken.
      c = it->second;
    }
    // Codes are not consumed. Each pairing with the same code issues a new 30-day token, and
    // tokens_ keeps only the latest, which TokenFor returns.
    std::string token = cloud_.IssueToken(std::chrono::hours(24 * 30));
    {
      std::lock_guard lock(mu_);
      tokens_[code] = token;
    }
    return Reply::Ok({{"endpoint_id", c.endpoint_id},
                      {"tenant_id", c.tenant_id},
                      {"event_id", c.event_id},
                      {"event_name", c.event_name},
                      {"name", c.name},
                      {"kind", c.kind},
                      {"token", token},
                      {"edge_url", c.edge_url},
                      {"pops", c.pops}});
  });
  cloud_.Route("POST", "/api/v1/sync/kiosk-session", [this](const Request& r) {
    // Unlike pairing, the kiosk-session route requires a bearer token. The page is read under mu_,
    // so SetKioskPage may replace it at any time.
    if (auto denied = cloud_.RequireAuth(r)) return *denied;
    std::lock_guard lock(mu_);
    return Reply::Ok(page_);
  });
}

// Adding a code again replaces its earlier credentials.
void PairingCloud::AddCode(std::string code, Code c) {
  std::lock_guard lock(mu_);
  codes_[std::move(code)] = std::move(c);
}

std::string PairingCloud::TokenFor(const std::string& code) const {
  std::lock_guard lock(mu_);
  auto it = tokens_.find(code);
  return it == tokens_.end() ? std::string() : it->second;
}

void PairingCloud::SetKioskPage(nlohmann::json data) {
  std::lock_guard lock(mu_);
  page_ = std::move(data);
}

}  // namespace fake
