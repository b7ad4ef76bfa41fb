#pragma once
// The room for request bodies across every connection of a server: whether a request's body is
// read at all, judged from its headers alone, and the bytes held by the bodies being read at once.
// A body is counted from its declared length (its room when it declares none) from before it is
// read until its request is answered; one that would pass the bound is refused at once, so a flood
// of large bodies cannot take the memory of the machine. Small bodies (a check-in, a preview, a
// setting) are counted in a share of their own, so large ones held up by slow senders never leave
// them refused.
//
// Owner: the server. Thread-safety: `Admit` and the leases may be used from any thread. Lifetime:
// every lease must end before the room.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace http {

struct Options;

class BodyRoom {
 public:
  explicit BodyRoom(const Options& opt);
  BodyRoom(const BodyRoom&) = delete;
  BodyRoom& operator=(const BodyRoom&) = delete;

  // A share of the room held by one request's body. Lives in the connection's coroutine frame,
  // one request at a time.
  class Lease {
   public:
    Lease() = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Release(); }
    void Release();

   private:
    friend class BodyRoom;
    std::atomic<size_t>* pool_ = nullptr;
    size_t bytes_ = 0;
  };

  enum class Admission {
    kRead,      // read it: `lease` holds its share
    kRefused,   // it may send no body (a room of 0)
    kTooLarge,  // its declared length passes its room
    kBusy,      // the bodies being held leave no share for it
  };
  // Judges a request whose body follows, before any of it is read: `room`, the bytes it may send;
  // `declared`, its Content-Length when it has one.
  Admission Admit(size_t room, std::optional<uint64_t> declared, Lease& lease);

 private:
  // False, holding nothing, when `bytes` more would pass the bound.
  bool Take(Lease& lease, size_t bytes);

  const size_t bodies_limit_;
  const size_t small_body_;
  const size_t small_bodies_limit_;
  std::atomic<size_t> large_held_{0};  // bytes leased to large bodies
  std::atomic<size_t> small_held_{0};  // bytes leased to small ones
};

}  // namespace http
