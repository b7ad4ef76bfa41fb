/*
 * Fetches the event's public kiosk page link and caches it. Get builds a key from the current
 * credentials and the scope, and returns a cached page while it is younger than its TTL. Otherwise
 * it posts to the cloud, checks the answer with DecodePage and caches only a page that decoded.
 * The mutex covers the lookup and the store but not the request, so two callers may both fetch,
 * and the later one overwrites the entry.
 */
#include "cloud/kiosk_session.h"

#include <optional>

#include "cloud/answers.h"
#include "common/text.h"

namespace cloud {
namespace {

const common::Error kNoPage{"a nuvem não devolveu o endereço da página do evento"};

// The page of a successful answer with a usable url; nullopt for any other answer.
std::optional<KioskPage> DecodePage(const std::string& body) {
  auto a = DecodeKioskPageAnswer(body);
  if (!a || !a->success) return std::nullopt;
  if (!common::StartsWith(a->url, "https://") && !common::StartsWith(a->url, "http://")) return std::nullopt;
  return KioskPage{a->url, a->checkin_url, a->register_url, a->origin, a->published, a->expires_at};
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
  // Any scope but exactly "phone" becomes "", so "PHONE" or "desk" share the default entry and the
  // default TTL.
  std::string s = scope == "phone" ? "phone" : "";
  // Example: event ev1, endpoint e1, scope phone gives "ev1|e1|phone". A change of event or
  // endpoint misses the cache instead of returning another event's page.
  std::string key = c.EventID + "|" + c.EndpointID + "|" + s;
  auto ttl = s == "phone" ? timing_.phone_ttl : timing_.default_ttl;
  {
    std::lock_guard lock(mu_);
    // Freshness uses the injected clock: with the 5-minute phone TTL, an entry fetched at t is
    // reused only while now is strictly before t plus 5 minutes.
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
