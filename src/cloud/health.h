#pragma once
// The /health probe of a cloud URL and the first healthy choice among candidates.
//
// Probes never fail loudly: a failed probe is simply not healthy. Thread-safety: pure functions.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

inline constexpr std::chrono::milliseconds kHealthProbeTimeout{2500};

struct HealthResult {
  std::chrono::nanoseconds latency{0};  // from just before sending until the body was read
  bool ok = false;
};

// Healthy means status 200 and a body that, lower-cased, says "healthy" or "online" and never
// "unhealthy". `timeout` 0 or less means 2.5 s. Only http and https URLs are probed.
HealthResult ProbeHealth(std::stop_token stop, std::string_view candidate, std::chrono::milliseconds timeout);
// Whether a /health body means healthy (the body rule of ProbeHealth).
bool HealthBodyOK(std::string_view body);

struct DiscoveredURL {
  std::string url;
  std::chrono::nanoseconds latency{0};
  bool found = false;
};
// The first candidate, in order, that ProbeHealth finds healthy (one probe at a time).
DiscoveredURL DiscoverCloudURL(std::stop_token stop, const std::vector<std::string>& candidates,
                               std::chrono::milliseconds timeout = kHealthProbeTimeout);

}  // namespace cloud
