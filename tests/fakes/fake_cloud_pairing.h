#pragma once
// The fake cloud's pairing by code and kiosk-session routes.
//
// POST /api/v1/sync/pairing answers a known code with fresh credentials (a token issued by the
// FakeCloud) and anything else with {"success":false,"error":"código inválido ou expirado"}.
// POST /api/v1/sync/kiosk-session (bearer token) answers the event's public page link.
//
// Owner: a test, beside the FakeCloud it installs its routes on (the cloud must outlive it).
// Thread-safety: every method may be called while the server answers requests.

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"

namespace fake {

class PairingCloud {
 public:
  struct Code {
    std::string endpoint_id = "ep-1";
    std::string tenant_id = "tn-1";
    std::string event_id = "ev-1";
    std::string event_name = " Evento de Teste ";
    std::string name = "Totem Entrada";
    std::string kind = "totem";
    std::string edge_url;
    nlohmann::json pops = nlohmann::json::array();
  };

  explicit PairingCloud(FakeCloud& cloud);
  PairingCloud(const PairingCloud&) = delete;
  PairingCloud& operator=(const PairingCloud&) = delete;

  void AddCode(std::string code, Code c);
  // The token handed out for `code` by its last pairing ("" before).
  std::string TokenFor(const std::string& code) const;
  // The `data` the kiosk-session route answers with.
  void SetKioskPage(nlohmann::json data);

 private:
  FakeCloud& cloud_;
  mutable std::mutex mu_;
  std::map<std::string, Code> codes_;          // guarded by mu_
  std::map<std::string, std::string> tokens_;  // guarded by mu_
  nlohmann::json page_;                        // guarded by mu_
};

}  // namespace fake
