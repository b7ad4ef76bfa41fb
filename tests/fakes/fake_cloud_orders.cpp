// The fake cloud's remote print orders: long-poll queue and report logs.
#include "fake_cloud_orders.h"

#include <algorithm>

namespace fake {
namespace {

// Maps a hex digit of either case to 0–15. Any other character gives -1, which makes PercentDecode
// keep a malformed escape as literal text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each "%XY" with two hex digits becomes one byte, so "a%2Fb" gives "a/b". A '%' without two hex
// digits after it, as in "%zz" or a trailing "%4", is copied unchanged. '+' is not turned into a
// space.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The escaped segment between "/api/v1/agent/jobs/" and the last "/" of the target's path.
std::string RawSegment(const Request& r) {
  // The query is dropped first; find gives npos when there is no '?', and min clamps it to the
  // whole target. For "/api/v1/agent/jobs/a%2Fb/result?x=1" the result is "a%2Fb". A target
  // outside the prefix gives an empty string.
  std::string_view t = r.target;
  t = t.substr(0, std::min(t.find('?'), t.size()));
  constexpr std::string_view kPrefix = "/api/v1/agent/jobs/";
  if (t.substr(0, kPrefix.size()) != kPrefix) return {};
  t.remove_prefix(kPrefix.size());
  size_t slash = t.rfind('/');
  return std::string(slash == std::string_view::npos ? t : t.substr(0, slash));
}

}  // namespace

// Report receives a pointer to member, so one handler serves both logs. The lambdas capture
// `this`.
OrdersCloud::OrdersCloud(FakeCloud& cloud, std::chrono::milliseconds max_hold) : cloud_(cloud), max_hold_(max_hold) {
  cloud_.Route("GET", "/api/v1/agent/jobs/next", [this](const Request& r) { return Poll(r); });
  cloud_.Route("POST", "/api/v1/agent/jobs/(.+)/progress",
               [this](const Request& r) { return Report(r, &OrdersCloud::progress_); });
  cloud_.Route("POST", "/api/v1/agent/jobs/(.+)/result",
               [this](const Request& r) { return Report(r, &OrdersCloud::results_); });
}

// Setting closing_ and notifying makes every held poll leave its wait loop at once. Each such poll
// then answers with whatever is queued.
OrdersCloud::~OrdersCloud() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
}

void OrdersCloud::Offer(nlohmann::json order) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(order));
  }
  cv_.notify_all();
}

// An id that was never handed out is ignored. An order without a string id counts as never handed
// out. The record stays in handed_out_, so the same order can be offered again any number of
// times.
void OrdersCloud::OfferAgain(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    auto it = handed_out_.find(id);
    if (it == handed_out_.end()) return;
    queue_.push_back(it->second);
  }
  cv_.notify_all();
}

size_t OrdersCloud::Queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

Reply OrdersCloud::Poll(const Request& r) {
  if (auto denied = cloud_.RequireAuth(r)) return *denied;
  // A missing or unparsable parameter gives the default. stoi reads a leading number, so "5s"
  // gives 5.
  auto param = [&](const char* k, int def) {
    auto it = r.params.find(k);
    try {
      return it == r.params.end() ? def : std::stoi(it->second);
    } catch (...) {
      return def;
    }
  };
  // A negative wait counts as 0 and the hold is capped at max_hold_. With wait=60 and the default
  // 30 s cap, the poll is held 30 s. With wait=0 the poll answers at once.
  auto hold = std::min<std::chrono::milliseconds>(std::chrono::seconds(std::max(param("wait", 0), 0)), max_hold_);
  // A limit below 1 is raised to 1.
  size_t limit = static_cast<size_t>(std::max(param("limit", 1), 1));
  auto deadline = std::chrono::steady_clock::now() + hold;
  nlohmann::json jobs = nlohmann::json::array();
  std::unique_lock lock(mu_);
  // Short slices, so a stopping cloud never waits for a held poll.
  while (queue_.empty() && !closing_ && std::chrono::steady_clock::now() < deadline) {
    // mu_ is released around the check, so offers and reports are not blocked by it. If
    // cloud_.Wait(0) returns false, the hold ends.
    lock.unlock();
    bool running = cloud_.Wait(std::chrono::milliseconds(0));
    lock.lock();
    if (!running) break;
    // The 20 ms timeout rechecks the deadline, closing_ and the cloud even when no notification
    // comes.
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  // Orders leave in the order they were queued, at most `limit` per poll. Each one is removed from
  // the queue, so it is handed out only once.
  while (!queue_.empty() && jobs.size() < limit) {
    nlohmann::json o = std::move(queue_.front());
    queue_.pop_front();
    // Only orders with a string id can be offered again. A later order with the same id replaces
    // the record.
    if (o.is_object() && o.contains("id") && o["id"].is_string()) handed_out_[o["id"].get<std::string>()] = o;
    jobs.push_back(std::move(o));
  }
  // A poll that timed out with nothing queued answers an empty jobs array.
  return Reply::Ok({{"jobs", jobs}});
}

Reply OrdersCloud::Report(const Request& r, std::map<std::string, Reports> OrdersCloud::*log) {
  if (auto denied = cloud_.RequireAuth(r)) return *denied;
  std::string segment = RawSegment(r);
  std::lock_guard lock(mu_);
  // The log is keyed by the decoded id, so "a%2Fb" and "a/b" share one entry, while segments keeps
  // each spelling. operator[] creates the entry on the first report.
  auto& entry = (this->*log)[PercentDecode(segment)];
  entry.bodies.push_back(r.Json());
  entry.segments.push_back(segment);
  // This wakes WaitForResults, which rechecks its predicate after progress reports too.
  cv_.notify_all();
  return Reply::Ok(nlohmann::json::object());
}

std::map<std::string, OrdersCloud::Reports> OrdersCloud::Progress() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so the caller can read it while requests keep arriving.
  return progress_;
}

std::map<std::string, OrdersCloud::Reports> OrdersCloud::Results() const {
  std::lock_guard lock(mu_);
  return results_;
}

bool OrdersCloud::WaitForResults(const std::string& id, int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate is checked before any wait, so a condition already met returns true at once. An
  // id with no results waits out the timeout, even when n is 0.
  return cv_.wait_for(lock, timeout, [&] {
    auto it = results_.find(id);
    return it != results_.end() && it->second.receipts() >= n;
  });
}

}  // namespace fake
