#pragma once
// The cloud's side of the self-update: the version answer and a download server.
//
// `UpdateRoute` answers GET /api/v1/agent/version on a FakeCloud with {"success": true, "data":
// <info>} (default: no update), or with a scripted status and body. `FakeDownload` serves one file
// on its own loopback port at GET /agent.exe, with a status, a pause before the answer, a slow
// drip of the body, or a cut after half of it.
//
// Thread-safety: every method may be called while the servers run.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"

namespace fake {

class UpdateRoute {
 public:
  explicit UpdateRoute(FakeCloud& cloud);
  void SetInfo(nlohmann::json data);
  // Answers with this status and raw body instead.
  void SetRaw(int status, std::string body);

 private:
  std::mutex mu_;
  nlohmann::json data_;  // guarded by mu_
  int status_ = 200;     // guarded by mu_
  std::string raw_;      // guarded by mu_; used when not empty
};

struct Download {
  std::string bytes;
  int status = 200;
  std::chrono::milliseconds before{0};  // pause before the status line
  std::chrono::milliseconds drip{0};    // pause between 64 KiB pieces
  bool cut = false;                     // the connection ends after half the body
};

class FakeDownload {
 public:
  FakeDownload();
  ~FakeDownload();
  FakeDownload(const FakeDownload&) = delete;
  FakeDownload& operator=(const FakeDownload&) = delete;
  std::string URL() const;  // of the file
  void Set(Download d);
  int Requests() const { return requests_.load(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<int> requests_{0};
};

}  // namespace fake
