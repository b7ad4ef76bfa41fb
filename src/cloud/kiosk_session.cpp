#include "cloud/kiosk_session.h"

#include <optional>

#include "common/text.h"

namespace cloud {
namespace {

const common::Error kNoPage{"a nuvem não devolveu o endereço da página do evento"};

// The page of a successful answer with a usable url; nullopt for any other answer.
std::optional<KioskPage> DecodePage(const std::string& body) {
  try {
    auto j = nlohmann::json::parse(body);
    if (!j.is_object() || !j.value("success", false)) return std::nullopt;
    const auto& d = j.at("data");
    KioskPage p;
    p.url = d.value("url", "");
    p.checkin_url = d.value("checkin_url", "");
    p.register_url = d.value("register_url", "");
    p.origin = d.value("origin", "");
    p.published = d.value("published", false);
    p.expires_at = d.value("expires_at", "");
    if (!common::StartsWith(p.url, "https://") && !common::StartsWith(p.url, "http://")) return std::nullopt;
    return p;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

nlohmann::ordered_json KioskPageJSON(const KioskPage& p) {
  nlohmann::ordered_json j;
  j["url"] = p.url;
  j["checkin_url"] = p.checkin_url;
  j["register_url"] = p.register_url;
  j["origin"] = p.origin;
  j["published"] = p.published;
  j["expires_at"] = p.expires_at;
  return j;
}

KioskPages::KioskPages(Syncer& syncer, KioskPageTiming timing) : syncer_(syncer), timing_(std::move(timing)) {}

common::Result<KioskPage> KioskPages::Get(std::stop_token stop, std::string_view scope) {
  Credentials c = syncer_.CurrentCreds();
  if (c.Token.empty() || c.EventID.empty()) return common::Fail("Este totem ainda não está conectado a um evento.");
  std::string s = scope == "phone" ? "phone" : "";
  std::string key = c.EventID + "|" + c.EndpointID + "|" + s;
  auto ttl = s == "phone" ? timing_.phone_ttl : timing_.default_ttl;
  {
    std::lock_guard lock(mu_);
    if (auto it = cache_.find(key); it != cache_.end() && timing_.now() - it->second.fetched < ttl) {
      return it->second.page;
    }
  }
  auto body = syncer_.client().DoJSON(stop, "POST", "/api/v1/sync/kiosk-session", c.Token, {{"scope", s}},
                                      timing_.request_timeout);
  if (!body) return std::unexpected(body.error());
  auto page = DecodePage(*body);
  if (!page) return common::Fail(kNoPage);
  std::lock_guard lock(mu_);
  cache_[key] = Entry{*page, timing_.now()};
  return *page;
}

}  // namespace cloud
