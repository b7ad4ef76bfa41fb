/*
 * Handles the agent program for the installer: it reads its version by running it with -version,
 * copies its executable with retries, kills its processes by image name, and polls its HTTP health
 * endpoint through libcurl. WaitHealth sends each single request through HealthVersion and checks
 * ServiceState alongside it. The Timing values bound every wait.
 */
#include "installer/programs.h"

#include <filesystem>
#include <optional>
#include <thread>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "installer/paths.h"
#include "installer/service_ops.h"
#include "platform/file_ops.h"
#include "platform/processes.h"

namespace installer {

std::string InstalledVersion(const std::string& program, std::chrono::milliseconds limit) {
  auto r = platform::RunCaptured(program, {"-version"}, limit);
  if (!r) return "";
  return std::string(common::TrimSpace(r->out));
}

common::Status CopyFileRetry(const std::string& source, const std::string& target, const Timing& t) {
  std::error_code ec;
  auto abs = PathText(std::filesystem::absolute(FsPath(source), ec).lexically_normal());
  // The source is made absolute and normalized before the case-insensitive comparison, so a
  // relative path naming the target counts as the same file and nothing is copied.
  if (common::EqualFoldAscii(abs, PathText(FsPath(target).lexically_normal()))) return {};
  common::Status last;
  for (int attempt = 1; attempt <= t.copyAttempts; ++attempt) {
    auto failed = platform::CopyFileContents(source, target, platform::FileAccess::kProgram);
    if (!failed) return {};
    last = common::Fail(common::SystemError(failed));
    // There is no pause after the last attempt: with the defaults (20 tries, 300 ms) a copy that
    // keeps failing waits 19 × 300 ms = 5.7 s and then returns the last error.
    if (attempt < t.copyAttempts) std::this_thread::sleep_for(t.copyRetryPause);
  }
  return last;
}

void StopRunningAgent() {
  platform::KillByImageName("quillora-agent.exe");
  // The watch over an update's first start runs from the previous program's image.
  platform::KillByImageName("quillora-agent.exe.old");
}

namespace {

// The "agent_version" of one GET <url>; nothing without a 200 JSON answer.
std::optional<std::string> HealthVersion(const std::string& url, const Timing& t) {
  CURL* h = curl_easy_init();
  if (h == nullptr) return std::nullopt;
  std::string body;
  long code = 0;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(t.healthTry.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
    auto* b = static_cast<std::string*>(out);
    // The body is capped at about 64 KiB. Returning the full size anyway stops curl from treating
    // the dropped bytes as a write error.
    if (b->size() < (64u << 10)) b->append(p, s * n);
    return s * n;
  });
  bool done = curl_easy_perform(h) == CURLE_OK;
  if (done) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(h);
  if (!done || code != 200) return std::nullopt;
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains("agent_version") || !doc["agent_version"].is_string()) return std::nullopt;
  return doc["agent_version"].get<std::string>();
}

}  // namespace

bool WaitHealth(const std::string& base, const std::string& version, const Timing& t) {
  auto deadline = std::chrono::steady_clock::now() + t.healthWait;
  std::string url = base + "/health";
  while (std::chrono::steady_clock::now() < deadline) {
    auto answered = HealthVersion(url, t);
    // An empty expected version never matches, so a build whose -version printed nothing cannot
    // pass the check.
    if (answered && !version.empty() && *answered == version && ServiceState() == "em execução") return true;
    std::this_thread::sleep_for(t.healthPause);
  }
  return false;
}

}  // namespace installer
