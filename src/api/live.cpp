#include "api/live.h"

#include <mutex>
#include <vector>

#include "api/exact_json.h"

namespace api {

LiveHub::~LiveHub() {
  std::unique_lock lock(mu_);
  for (const auto& s : clients_) s->OnClose(nullptr);
  clients_.clear();
}

std::shared_ptr<http::EventStream> LiveHub::Open() {
  auto s = std::make_shared<http::EventStream>(kLiveCapacity, ping_, ": ping\n\n", max_unwritten_);
  const http::EventStream* raw = s.get();
  s->OnClose([this, raw] { Unregister(raw); });
  std::unique_lock lock(mu_);
  clients_.insert(s);
  return s;
}

void LiveHub::Unregister(const http::EventStream* s) {
  std::shared_ptr<http::EventStream> keep;  // released after the lock
  std::unique_lock lock(mu_);
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->get() == s) {
      keep = *it;
      clients_.erase(it);
      break;
    }
  }
}

std::string LiveHub::Format(std::string_view type, const nlohmann::json& data) {
  std::string out = "event: ";
  out += type.empty() ? std::string_view("message") : type;
  out += "\ndata: ";
  out += EncodeAnswer(data);
  out += "\n\n";
  return out;
}

void LiveHub::Broadcast(std::string_view type, const nlohmann::json& data) {
  auto chunk = std::make_shared<const std::string>(Format(type, data));  // encoded once for all
  std::vector<std::shared_ptr<http::EventStream>> streams;
  {
    std::shared_lock lock(mu_);
    streams.assign(clients_.begin(), clients_.end());
  }
  // Outside the lock: a stream that falls too far behind closes inside `Offer`, and its close
  // unregisters it. Offering to a stream closed meanwhile does nothing.
  for (const auto& s : streams) s->Offer(chunk);
}

size_t LiveHub::Count() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

}  // namespace api
