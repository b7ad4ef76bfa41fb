#pragma once
// The registry of open live-event streams and the broadcast to them.
//
// Each stream holds at most 32 unread events and a bounded number of unwritten bytes (past it the
// stream is closed, see http::EventStream); a broadcast offers one shared, already formatted event
// to every stream without waiting, so a stalled client loses events (its own only) and never
// delays the synchroniser or another request, nor holds large events in memory.
//
// Owner: the API server. Thread-safety: every method may be called from any task. Lifetime:
// streams unregister themselves when they close; the hub detaches from the streams it still
// holds when destroyed.

#include <chrono>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/event_stream.h"

namespace api {

inline constexpr size_t kLiveCapacity = 32;

class LiveHub {
 public:
  LiveHub(std::chrono::milliseconds ping, size_t max_unwritten) : ping_(ping), max_unwritten_(max_unwritten) {}
  ~LiveHub();
  LiveHub(const LiveHub&) = delete;
  LiveHub& operator=(const LiveHub&) = delete;

  // A new registered stream whose heartbeat is ": ping".
  std::shared_ptr<http::EventStream> Open();
  // "event: <type>\ndata: <json>\n\n" to every open stream.
  void Broadcast(std::string_view type, const nlohmann::json& data);
  size_t Count() const;

  // One event in its wire form.
  static std::string Format(std::string_view type, const nlohmann::json& data);

 private:
  void Unregister(const http::EventStream* s);

  const std::chrono::milliseconds ping_;
  const size_t max_unwritten_;
  mutable std::shared_mutex mu_;
  std::set<std::shared_ptr<http::EventStream>> clients_;  // guarded by mu_
};

}  // namespace api
