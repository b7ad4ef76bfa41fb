/*
 * A scripted self-updater for the API tests. Check returns the offer set by SetOffer, or fails
 * with the text given to FailChecks. Apply records the offer's info and wakes any waiter. While
 * Hold(true) is on, it blocks until Hold(false) or the caller's stop token fires. It then records
 * whether a stop was requested and always fails. Every member locks the same mutex, so the test
 * thread can read Applies, Applied and SawStop while an apply runs on a server task.
 */
#pragma once
// A stand-in for the self-updater: scripted check outcomes, and applies that are counted and can
// be held until released or stopped.

#include <mutex>

#include "api/deps.h"
#include "common/stop_wait.h"

namespace apitest {

class FakeUpdater : public api::UpdateManager {
 public:
  nlohmann::ordered_json Status() override {
    std::lock_guard lock(mu_);
    return status_;
  }
  common::Result<api::UpdateOffer> Check(std::stop_token) override {
    std::lock_guard lock(mu_);
    ++checks_;
    if (!check_error_.empty()) return common::Fail(check_error_);
    return offer_;
  }
  common::Status Apply(std::stop_token stop, const api::UpdateOffer& offer) override {
    std::unique_lock lock(mu_);
    applied_.push_back(offer.info);
    cv_.notify_all();
    // Returns once hold_ is false or a stop is requested on `stop`.
    cv_.wait(lock, stop, [this] { return !hold_; });
    saw_stop_ = stop.stop_requested();
    return common::Fail("download interrompido");
  }

  void SetOffer(bool newer, nlohmann::ordered_json info, std::string refused = "") {
    std::lock_guard lock(mu_);
    offer_ = {newer, std::move(info), std::move(refused)};
    // Clears any failure set by FailChecks, so a new offer always checks successfully.
    check_error_.clear();
  }
  void FailChecks(std::string error) {
    std::lock_guard lock(mu_);
    check_error_ = std::move(error);
  }
  void Hold(bool on) {
    std::lock_guard lock(mu_);
    hold_ = on;
    cv_.notify_all();
  }
  size_t Applies() {
    std::lock_guard lock(mu_);
    return applied_.size();
  }
  nlohmann::ordered_json Applied(size_t i) {
    std::lock_guard lock(mu_);
    return applied_.at(i);
  }
  bool SawStop() {
    std::lock_guard lock(mu_);
    return saw_stop_;
  }

 private:
  std::mutex mu_;
  common::StopCondition cv_;
  nlohmann::ordered_json status_ = {{"current_version", "9.9.9"}, {"checking", false}, {"applying", false}};
  api::UpdateOffer offer_;
  std::string check_error_;
  bool hold_ = false;
  int checks_ = 0;
  std::vector<nlohmann::ordered_json> applied_;
  bool saw_stop_ = false;
};

}  // namespace apitest
