/*
 * Decides whether a cloud URL answers healthily with one GET of its /health path, judged by status
 * and body text, and searches candidates one at a time, stopping at the first healthy one.
 */
#include "cloud/health.h"

#include <algorithm>

#include "cloud/client.h"
#include "cloud/http_transfer.h"
#include "common/text.h"

namespace cloud {

bool HealthBodyOK(std::string_view body) {
  std::string lower = common::AsciiLower(body);
  // A body that reports "unhealthy" contains "healthy" too: it must not count as healthy.
  if (lower.find("unhealthy") != std::string::npos) return false;
  return lower.find("healthy") != std::string::npos || lower.find("online") != std::string::npos;
}

HealthResult ProbeHealth(std::stop_token stop, std::string_view candidate, std::chrono::milliseconds timeout) {
  std::string base = TrimBaseURL(candidate);
  // Anything that is not http or https after trimming yields the default result, which is not
  // healthy, and sends no request.
  if (!common::StartsWith(base, "http://") && !common::StartsWith(base, "https://")) return {};
  if (timeout.count() <= 0) timeout = kHealthProbeTimeout;
  HttpRequest req;
  req.url = base + "/health";
  req.timeout = timeout;
  req.max_body = 4096;
  auto resp = Perform(stop, req);
  // A transfer failure, a stop request included, is reported as not healthy rather than as an
  // error.
  if (!resp) return {};
  HealthResult r;
  r.latency = std::chrono::steady_clock::now() - resp->sent;
  r.ok = resp->status == 200 && HealthBodyOK(resp->body);
  return r;
}

DiscoveredURL DiscoverCloudURL(std::stop_token stop, const std::vector<std::string>& candidates,
                               std::chrono::milliseconds timeout) {
  std::vector<std::string> seen;
  for (const auto& raw : candidates) {
    std::string c = TrimBaseURL(raw);
    // Candidates are compared after TrimBaseURL, so two spellings it maps to one string are probed
    // once.
    if (c.empty() || std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
    seen.push_back(c);
    if (!common::StartsWith(c, "http://") && !common::StartsWith(c, "https://")) continue;
    auto h = ProbeHealth(stop, c, timeout);
    if (h.ok) return {c, h.latency, true};
  }
  return {};
}

}  // namespace cloud
