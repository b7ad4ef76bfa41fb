/*
 * Counts request-body bytes against one of two pools, chosen by the body's size, and refuses any
 * share that would take its pool past that pool's limit.
 */
#include "http/body_room.h"

#include "http/server.h"

namespace http {

BodyRoom::BodyRoom(const Options& opt)
    : bodies_limit_(opt.bodies_limit), small_body_(opt.small_body), small_bodies_limit_(opt.small_bodies_limit) {}

void BodyRoom::Lease::Release() {
  if (pool_ != nullptr) pool_->fetch_sub(bytes_);
  pool_ = nullptr;
  bytes_ = 0;
}

BodyRoom::Admission BodyRoom::Admit(size_t room, std::optional<uint64_t> declared, Lease& lease) {
  if (room == 0) return Admission::kRefused;
  if (declared && *declared > room) return Admission::kTooLarge;  // nothing of it is read
  // With no declared length the whole room is leased; for example, a room of 65536 with no
  // Content-Length holds 65536.
  if (!Take(lease, declared ? static_cast<size_t>(*declared) : room)) return Admission::kBusy;
  return Admission::kRead;
}

bool BodyRoom::Take(Lease& lease, size_t bytes) {
  // Dropping any earlier share first keeps a lease holding one share at most.
  lease.Release();
  const bool small = bytes <= small_body_;
  std::atomic<size_t>& pool = small ? small_held_ : large_held_;
  const size_t limit = small ? small_bodies_limit_ : bodies_limit_;
  size_t held = pool.load();
  do {
    // Comparing against limit - bytes avoids overflowing held + bytes; a failed exchange reloads
    // held and checks again.
    if (bytes > limit || held > limit - bytes) return false;
  } while (!pool.compare_exchange_weak(held, held + bytes));
  lease.pool_ = &pool;
  lease.bytes_ = bytes;
  return true;
}

}  // namespace http
