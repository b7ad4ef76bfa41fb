// The fake cloud's code preview, scripted per code.
#include "fake_cloud_preview.h"

namespace fake {

PreviewCloud::PreviewCloud(FakeCloud& cloud) : cloud_(cloud) {
  cloud_.Route("POST", "/api/v1/sync/pairing/preview", [this](const Request& r) { return Answer(r); });
}

// Replaces any earlier outcome scripted for the code.
void PreviewCloud::SetCard(std::string code, Card c) {
  std::lock_guard lock(mu_);
  codes_[std::move(code)] = {Outcome::kCard, std::move(c)};
}

// The card is reset to the defaults. Setting kCard this way serves the default Card.
void PreviewCloud::SetOutcome(std::string code, Outcome o) {
  std::lock_guard lock(mu_);
  codes_[std::move(code)] = {o, Card{}};
}

// The flag is split at the first '=', so the code cannot contain '='. An empty code ("=totem") is
// rejected. "K1=balcao" scripts a card of kind balcao with its own totem name and with screensaver
// and self-registration off; the other behavior fields keep their defaults.
bool PreviewCloud::Parse(const std::string& flag) {
  auto eq = flag.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  std::string code = flag.substr(0, eq), what = flag.substr(eq + 1);
  static const std::map<std::string, Outcome> outcomes = {
      {"401", Outcome::kRefused}, {"404", Outcome::kNotFound}, {"429", Outcome::kTooMany},
      {"503", Outcome::kUnavailable}, {"stall", Outcome::kStall}};
  if (what == "totem" || what == "balcao") {
    Card c;
    c.kind = what;
    if (what == "balcao") {
      c.totem_name = "Balcão da recepção";
      c.behavior["screensaver"] = false;
      c.behavior["allow_self_register"] = false;
    }
    SetCard(code, c);
    return true;
  }
  // An unknown value returns false and leaves the code's script unchanged.
  auto it = outcomes.find(what);
  if (it == outcomes.end()) return false;
  SetOutcome(code, it->second);
  return true;
}

std::vector<std::string> PreviewCloud::Asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

Reply PreviewCloud::Answer(const Request& r) {
  auto body = r.Json();
  std::string code;
  // A missing or non-string pairing_code is recorded and looked up as an empty code.
  if (body.is_object() && body.contains("pairing_code") && body["pairing_code"].is_string())
    code = body["pairing_code"].get<std::string>();
  Outcome o = Outcome::kRefused;
  Card c;
  {
    std::lock_guard lock(mu_);
    // Every request is recorded, scripted or not, in arrival order.
    asked_.push_back(code);
    // The script is copied out so the reply is built without mu_. A stalled request therefore does
    // not block other codes or Asked.
    if (auto it = codes_.find(code); it != codes_.end()) std::tie(o, c) = it->second;
  }
  switch (o) {
    case Outcome::kCard:
      return Reply::Ok({{"event_name", c.event_name},
                        {"event_location", c.event_location},
                        {"totem_name", c.totem_name},
                        {"kind", c.kind},
                        {"profile_name", c.profile_name},
                        {"behavior", c.behavior},
                        {"expires_at", c.expires_at}});
    case Outcome::kRefused:
      return Reply::Error(401, "código de pareamento inválido ou expirado");
    case Outcome::kNotFound:
      return Reply::Error(404, "rota não encontrada");
    case Outcome::kTooMany:
      return Reply::Error(429, "muitas tentativas");
    case Outcome::kUnavailable:
      return Reply::Error(503, "serviço indisponível");
    case Outcome::kStall:
      cloud_.Wait(std::chrono::minutes(10));  // until the fake stops
      return Reply::Error(503, "encerrando");
  }
  // Reached only if `o` holds a value outside the enum.
  return Reply::Error(500, "resultado desconhecido");
}

}  // namespace fake
