#pragma once
// The link of the event's public kiosk page (for a QR code a visitor scans with a phone), asked of
// the cloud and kept for a while.
//
// Owner: the agent start-up (one per agent, handed to the local API). Thread-safety: `Get` may be
// called from any thread; `mu_` guards the cache only and is never held across the request.
// Lifetime: the synchroniser must outlive it. Entries are replaced, never removed.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/syncer.h"
#include "common/error.h"

namespace cloud {

struct KioskPage {
  std::string url;
  std::string checkin_url;
  std::string register_url;
  std::string origin;
  bool published = false;
  std::string expires_at;
};
// JSON in the order url, checkin_url, register_url, origin, published, expires_at.
nlohmann::ordered_json KioskPageJSON(const KioskPage& p);

struct KioskPageTiming {
  std::chrono::milliseconds phone_ttl{5 * 60 * 1000};       // phone links are short-lived in the cloud
  std::chrono::milliseconds default_ttl{30 * 60 * 1000};
  std::chrono::milliseconds request_timeout{15000};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class KioskPages {
 public:
  explicit KioskPages(Syncer& syncer, KioskPageTiming timing = {});
  KioskPages(const KioskPages&) = delete;
  KioskPages& operator=(const KioskPages&) = delete;

  // The page for `scope` ("phone", or anything else taken as ""), from the cache while fresh.
  // Unpaired: "Este totem ainda não está conectado a um evento."; an answer without an http(s)
  // `url`: "a nuvem não devolveu o endereço da página do evento" (nothing cached).
  common::Result<KioskPage> Get(std::stop_token stop, std::string_view scope);

 private:
  struct Entry {
    KioskPage page;
    std::chrono::steady_clock::time_point fetched;
  };
  Syncer& syncer_;
  const KioskPageTiming timing_;
  std::mutex mu_;
  std::map<std::string, Entry> cache_;  // guarded by mu_
};

}  // namespace cloud
