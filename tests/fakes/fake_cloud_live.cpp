// The fake cloud's live event stream.
#include "fake_cloud_live.h"

namespace fake {

using Clock = std::chrono::steady_clock;

LiveCloud::LiveCloud(FakeCloud& cloud) : cloud_(cloud) {
  // The single capture group becomes captures[0] in Open, the event id.
  cloud_.Route("GET", "/api/v1/events/([^/]+)/live", [this](const Request& r) { return Open(r); });
}

LiveCloud::~LiveCloud() {
  {
    std::lock_guard lock(mu_);
    // closing_ makes every Serve loop leave at its next check; notifying wakes the loops now
    // instead of after their 20 ms wait.
    closing_ = true;
  }
  cv_.notify_all();
}

Reply LiveCloud::Open(const Request& r) {
  Connection c;
  c.event_id = r.captures.empty() ? "" : r.captures[0];
  auto tok = r.params.find("token");
  c.query_token = tok == r.params.end() ? "" : tok->second;
  c.accept = r.Header("Accept");
  c.cache_control = r.Header("Cache-Control");
  c.bearer = r.Bearer();
  c.at = Clock::now();
  std::unique_lock lock(mu_);
  // Refuse takes precedence over the token check. Only the bearer header is checked; the query
  // token is merely logged. Refused connections are logged with their status but never added to
  // open_.
  if (refuse_ != 0 || !cloud_.TokenValid(c.bearer)) {
    c.status = refuse_ != 0 ? refuse_ : 401;
    log_.push_back(c);
    cv_.notify_all();
    return Reply::Error(c.status, "stream recusado");
  }
  log_.push_back(c);
  auto s = std::make_shared<Stream>();
  open_.push_back(s);
  cv_.notify_all();
  Reply reply;
  reply.content_type = "text/event-stream";
  // The lambda holds the shared Stream, so its state stays valid after Serve removes it from
  // open_.
  reply.stream = [this, s](const std::function<bool(std::string_view)>& write) { return Serve(s, write); };
  return reply;
}

bool LiveCloud::Serve(const std::shared_ptr<Stream>& s, const std::function<bool(std::string_view)>& write) {
  auto next_ping = Clock::now();
  bool ended = false;
  std::unique_lock lock(mu_);
  for (;;) {
    if (closing_ || s->cut) break;
    // Pending bytes and the end flag are taken together under the lock, then written unlocked so a
    // slow client never blocks Push. Bytes pushed before EndAll(false) are therefore written
    // before the stream ends, whereas cut is checked first and drops them.
    std::string out = std::move(s->pending);
    s->pending.clear();
    bool end = s->end;
    auto every = keep_alive_;
    lock.unlock();
    bool ok = out.empty() || write(out);
    if (ok && every.count() > 0 && Clock::now() >= next_ping) {
      ok = write(": ping\n");
      next_ping = Clock::now() + every;
    }
    // A zero wait does not sleep; it returns false once the cloud is stopping.
    bool running = cloud_.Wait(std::chrono::milliseconds(0));
    lock.lock();
    if (!ok || !running) break;
    if (end) {
      ended = true;
      break;
    }
    // The 20 ms wake bounds how late a ping, stop or close is noticed; Push and EndAll notify to
    // wake it sooner.
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  open_.remove(s);
  cv_.notify_all();
  // false (cut, failed write, stopping or closing) makes the cloud's provider drop the connection
  // instead of ending the body.
  return ended;
}

void LiveCloud::Push(std::string_view event, std::string_view data) {
  PushRaw("event: " + std::string(event) + "\ndata: " + std::string(data) + "\n\n");
}

void LiveCloud::PushRaw(std::string text) {
  {
    std::lock_guard lock(mu_);
    for (auto& s : open_) s->pending += text;
  }
  cv_.notify_all();
}

void LiveCloud::SetKeepAlive(std::chrono::milliseconds every) {
  std::lock_guard lock(mu_);
  keep_alive_ = every;
}

void LiveCloud::Refuse(int status) {
  std::lock_guard lock(mu_);
  refuse_ = status;
}

void LiveCloud::EndAll(bool cut) {
  {
    std::lock_guard lock(mu_);
    for (auto& s : open_) (cut ? s->cut : s->end) = true;
  }
  cv_.notify_all();
}

std::vector<LiveCloud::Connection> LiveCloud::Connections() const {
  std::lock_guard lock(mu_);
  return log_;
}

size_t LiveCloud::OpenStreams() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

bool LiveCloud::WaitForStreams(size_t n, size_t open, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    size_t ok = 0;
    // Counts every connection answered 200, including streams that have since closed.
    for (const auto& c : log_) ok += c.status == 200 ? 1 : 0;
    return ok >= n && open_.size() >= open;
  });
}

void AnnounceCheckins(FakeCloud& cloud, ManifestCloud& event, LiveCloud& live) {
  // Runs as a hook, before and regardless of the check-in route's answer. Each object entry is
  // marked and announced once; missing or non-string fields become empty strings.
  cloud.OnRequest("POST", "/api/v1/sync/checkin", [&event, &live](const Request& r) {
    auto body = r.Json();
    if (!body.is_object() || !body.contains("checkins") || !body["checkins"].is_array()) return;
    auto text = [](const nlohmann::json& j, const char* key) {
      return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    for (const auto& entry : body["checkins"]) {
      if (!entry.is_object()) continue;
      event.CheckIn(text(entry, "participant_id"));
      nlohmann::json note = {{"event_id", text(body, "event_id")},
                             {"endpoint_id", text(entry, "endpoint_id")},
                             {"client_id", text(entry, "client_id")},
                             {"participant_id", text(entry, "participant_id")}};
      live.Push("checkin_created", note.dump());
    }
  });
}

}  // namespace fake
