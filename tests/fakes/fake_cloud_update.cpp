/*
 * Serves the self-update side of a fake cloud: a version route registered on a FakeCloud, and a
 * separate loopback HTTP server for one download. The route's handler and the setters share data_,
 * status_ and raw_ under mu_, so a test can rescript the answer while requests arrive. SetInfo
 * returns the route to the JSON answer, and SetRaw overrides it. FakeDownload binds a free port
 * and starts its listener thread in the constructor, and copies the current Download script for
 * each request. Its destructor raises stopping so pending pauses end before the server is stopped
 * and joined.
 */
#include "fake_cloud_update.h"

#include <httplib.h>

namespace fake {

UpdateRoute::UpdateRoute(FakeCloud& cloud) : data_({{"version", "0.0.0"}, {"update_available", false}}) {
  cloud.Route("GET", "/api/v1/agent/version", [this](const Request&) {
    std::lock_guard<std::mutex> lock(mu_);
    // A non-empty raw body or any status other than 200 wins over the JSON, so SetRaw(200, "")
    // falls back to data_.
    if (!raw_.empty() || status_ != 200) {
      Reply r;
      r.status = status_;
      r.body = raw_;
      return r;
    }
    return Reply::Ok(data_);
  });
}

void UpdateRoute::SetInfo(nlohmann::json data) {
  std::lock_guard<std::mutex> lock(mu_);
  data_ = std::move(data);
  // Resetting the status and clearing raw_ is what undoes an earlier SetRaw; without it the raw
  // answer would keep winning.
  status_ = 200;
  raw_.clear();
}

void UpdateRoute::SetRaw(int status, std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  status_ = status;
  raw_ = std::move(body);
}

struct FakeDownload::Impl {
  httplib::Server srv;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  Download d;  // guarded by mu
  std::atomic<bool> stopping{false};
};

FakeDownload::FakeDownload() : impl_(std::make_unique<Impl>()) {
  impl_->srv.Get("/agent.exe", [this](const httplib::Request&, httplib::Response& res) {
    // Counted before anything else, so a request that is later paused or cut still shows in
    // Requests().
    ++requests_;
    Download d;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      // The copy is taken under the lock, so a Set during a slow answer affects only later
      // requests; the bytes moved below come from this copy, not from the stored script.
      d = impl_->d;
    }
    // Sleeps in 5 ms steps, so the destructor's stopping flag ends even a long pause within one
    // step.
    auto pause = [this](std::chrono::milliseconds ms) {
      auto end = std::chrono::steady_clock::now() + ms;
      while (!impl_->stopping && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    pause(d.before);
    res.status = d.status;
    auto body = std::make_shared<std::string>(std::move(d.bytes));
    // With cut, a 10-byte body still announces a length of 10 but only 5 bytes are sent, so the
    // client sees the connection end early.
    size_t limit = d.cut ? body->size() / 2 : body->size();
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body, limit, drip = d.drip, pause](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= limit) return false;  // the cut: the connection ends early
                               // Pieces are at most 64 KiB: a 100 KiB body goes out as 64 KiB,
                               // then 36 KiB, with the drip pause before each piece.
                               size_t n = std::min<size_t>(64 * 1024, limit - offset);
                               if (drip.count() > 0) pause(drip);
                               return sink.write(body->data() + offset, n);
                             });
  });
  // On a bind failure the port is not positive, and the wait loop below is skipped.
  impl_->port = impl_->srv.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->srv.listen_after_bind(); });
  while (impl_->port > 0 && !impl_->srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeDownload::~FakeDownload() {
  // Set before stop() so a handler stuck in a pause or drip returns soon and the join can finish.
  impl_->stopping = true;
  impl_->srv.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeDownload::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/agent.exe"; }

void FakeDownload::Set(Download d) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->d = std::move(d);
}

}  // namespace fake
