#pragma once
// The fake cloud's remote print orders: the long-poll order queue and the progress and result
// reports the kiosk sends back.
//
// GET /api/v1/agent/jobs/next?wait=N&limit=M (bearer token) holds the request up to N seconds
// (at most `max_hold`) until an order is queued, then hands out up to M orders, each once; an
// order can be offered again on demand. POST /api/v1/agent/jobs/{id}/progress and .../result log
// each body per order id (the id decoded from the escaped path segment) with a receipt count.
// Scripted answers (FakeCloud::AddScript on the decoded path) make a report fail.
//
// Owner: a test, beside the FakeCloud it installs its routes on; the routes hold a pointer to this
// object, so the cloud is stopped before this object goes.
// Thread-safety: every method may be called while the server answers requests.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"

namespace fake {

class OrdersCloud {
 public:
  struct Reports {
    std::vector<nlohmann::json> bodies;  // every body received, oldest first
    std::vector<std::string> segments;   // the path segment as it arrived (still escaped)
    int receipts() const { return static_cast<int>(bodies.size()); }
  };

  explicit OrdersCloud(FakeCloud& cloud, std::chrono::milliseconds max_hold = std::chrono::seconds(30));
  ~OrdersCloud();
  OrdersCloud(const OrdersCloud&) = delete;
  OrdersCloud& operator=(const OrdersCloud&) = delete;

  // Queues an order ({id, kind, participant_id, participant_name, zpl, ...} as the cloud writes it).
  void Offer(nlohmann::json order);
  // Queues an order handed out before once more (the cloud did not see it acknowledged).
  void OfferAgain(const std::string& id);
  // Orders queued and not yet handed out.
  size_t Queued() const;

  std::map<std::string, Reports> Progress() const;
  std::map<std::string, Reports> Results() const;
  // Waits until `id` has at least `n` results; false after `timeout`.
  bool WaitForResults(const std::string& id, int n, std::chrono::milliseconds timeout) const;

 private:
  Reply Poll(const Request& r);
  Reply Report(const Request& r, std::map<std::string, Reports> OrdersCloud::*log);

  FakeCloud& cloud_;
  const std::chrono::milliseconds max_hold_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closing_ = false;                              // guarded by mu_
  std::deque<nlohmann::json> queue_;                  // guarded by mu_
  std::map<std::string, nlohmann::json> handed_out_;  // guarded by mu_
  std::map<std::string, Reports> progress_;           // guarded by mu_
  std::map<std::string, Reports> results_;            // guarded by mu_
};

}  // namespace fake
