#pragma once
// The fake cloud's live event stream: GET /api/v1/events/{event}/live as server-sent events.
//
// A connection needs a valid bearer token (or gets 401); `Refuse` answers every new connection
// with another status instead. Each open stream receives what is pushed while it is open (nothing
// is kept for streams opened later), keep-alive comments at the pace set, and ends normally or is
// cut on demand. Every connection is logged with its query token and headers.
//
// Owner: a test, beside the FakeCloud it installs its route on; the route holds a pointer to this
// object, so the cloud is stopped before this object goes. Thread-safety: every method may be
// called while the server answers requests.

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fake_cloud.h"
#include "fake_cloud_manifest.h"

namespace fake {

class LiveCloud {
 public:
  struct Connection {
    std::string event_id;     // as the path carried it, decoded
    std::string query_token;  // the `token` query parameter
    std::string accept;
    std::string cache_control;
    std::string bearer;
    int status = 200;         // what it was answered
    std::chrono::steady_clock::time_point at;
  };

  explicit LiveCloud(FakeCloud& cloud);
  ~LiveCloud();
  LiveCloud(const LiveCloud&) = delete;
  LiveCloud& operator=(const LiveCloud&) = delete;

  // "event: <event>\ndata: <data>\n\n" to every open stream.
  void Push(std::string_view event, std::string_view data);
  // Bytes as they are to every open stream (framing cases: CRLF, long lines, stray data lines).
  void PushRaw(std::string text);
  // ": ping" comment lines this often on every stream; 0 stops them (a silent stream).
  void SetKeepAlive(std::chrono::milliseconds every);
  // New connections are answered with `status` and no stream (0: accepted again).
  void Refuse(int status);
  // Every open stream ends: with its proper end (`cut` false) or by a dropped connection.
  void EndAll(bool cut);

  std::vector<Connection> Connections() const;
  size_t OpenStreams() const;
  // Waits until at least `n` connections were answered 200 and `open` streams are open.
  bool WaitForStreams(size_t n, size_t open, std::chrono::milliseconds timeout) const;

 private:
  struct Stream {
    std::string pending;  // guarded by LiveCloud::mu_
    bool end = false;     // guarded by LiveCloud::mu_
    bool cut = false;     // guarded by LiveCloud::mu_
  };
  Reply Open(const Request& r);
  bool Serve(const std::shared_ptr<Stream>& s, const std::function<bool(std::string_view)>& write);

  FakeCloud& cloud_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closing_ = false;                         // guarded by mu_
  int refuse_ = 0;                               // guarded by mu_
  std::chrono::milliseconds keep_alive_{0};      // guarded by mu_
  std::list<std::shared_ptr<Stream>> open_;      // guarded by mu_
  std::vector<Connection> log_;                  // guarded by mu_
};

// The cloud's side of a check-in upload, as the live stream shows it: every check-in entry
// received marks its participant checked in on `event` (a change the manifest serves) and is
// announced on every open stream as "checkin_created" with {"event_id", "endpoint_id",
// "client_id", "participant_id"} from the upload. All three must outlive the cloud's server.
void AnnounceCheckins(FakeCloud& cloud, ManifestCloud& event, LiveCloud& live);

}  // namespace fake
