#pragma once
// The fake cloud's code preview: POST /api/v1/sync/pairing/preview {"pairing_code"} (no
// authentication), scripted per code. A code given a card answers 200 {"success": true, "data":
// card}; the other outcomes answer 401 (the pairing refusal), 404, 429, 503, or stall until the
// fake stops. A code never scripted gets the 401 refusal.
//
// Owner: a test (or the fake-cloud program), beside the FakeCloud it installs its route on (the
// cloud must outlive it). Thread-safety: every method may be called while the server answers.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"

namespace fake {

class PreviewCloud {
 public:
  enum class Outcome { kCard, kRefused, kNotFound, kTooMany, kUnavailable, kStall };

  // What the cloud says a code stands for (empty texts are sent as they are).
  struct Card {
    std::string event_name = "Evento de Teste";
    std::string event_location = "Pavilhão 3";
    std::string totem_name = "Totem Entrada";
    std::string kind = "totem";
    std::string profile_name = "Padrão";
    nlohmann::json behavior = {{"print_badge", true},        {"print", {{"mode", "badge"}, {"width_mm", 100}, {"height_mm", 60}}},
                               {"allow_reprint", true},      {"allow_self_register", true},
                               {"screensaver", true},        {"idle_timeout_seconds", 30},
                               {"allow_cpf", true},          {"allow_map", true}};
    std::string expires_at = "2030-01-01T00:15:00Z";
  };

  explicit PreviewCloud(FakeCloud& cloud);
  PreviewCloud(const PreviewCloud&) = delete;
  PreviewCloud& operator=(const PreviewCloud&) = delete;

  void SetCard(std::string code, Card c);
  void SetOutcome(std::string code, Outcome o);
  // "CODE=totem|balcao|401|404|429|503|stall" (the program's flag); false when malformed.
  bool Parse(const std::string& flag);
  // The codes asked, in order.
  std::vector<std::string> Asked() const;

 private:
  Reply Answer(const Request& r);

  FakeCloud& cloud_;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<Outcome, Card>> codes_;  // guarded by mu_
  std::vector<std::string> asked_;                         // guarded by mu_
};

}  // namespace fake
