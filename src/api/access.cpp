/*
 * Implements the access checks for each request. Host and Origin values are split into their host
 * part, stripped of brackets and lowered, then compared with the three loopback names or with the
 * configured origin entries. ParseOrigin feeds both OriginAllowed and MatchOriginPattern, so both
 * see the same scheme, host and user-information flag. PresentedKey and AddCORSHeaders only read
 * or write headers and keep no state.
 */
#include "api/access.h"

#include "common/text.h"

namespace api {

namespace {

bool IsLocalName(std::string_view h) { return h == "localhost" || h == "127.0.0.1" || h == "::1"; }

// Strips every leading '[' and every trailing ']', not just one pair: "[::1]" becomes "::1".
std::string_view TrimBrackets(std::string_view h) {
  while (!h.empty() && h.front() == '[') h.remove_prefix(1);
  while (!h.empty() && h.back() == ']') h.remove_suffix(1);
  return h;
}

// Splits "host:port", "[v6]:port", "[v6]" or a bare host into its host part.
std::string_view HostPart(std::string_view hostport) {
  // Example: "[::1]:8080" finds ']' at 4 and keeps "[::1]"; with no closing bracket the text is
  // returned whole.
  if (!hostport.empty() && hostport.front() == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return hostport;
    return hostport.substr(0, end + 1);
  }
  size_t colon = hostport.rfind(':');
  // A port is cut only when there is exactly one colon: "localhost:80" gives "localhost", while
  // "::1" has two colons and is kept as it is.
  if (colon != std::string_view::npos && hostport.find(':') == colon) return hostport.substr(0, colon);
  return hostport;  // no port, or a bare IPv6 address
}

struct Origin {
  std::string scheme;    // lowered
  std::string host;      // lowered, without port and brackets
  bool userinfo = false;
  bool ok = false;
};

Origin ParseOrigin(std::string_view origin) {
  Origin o;
  size_t sep = origin.find("://");
  // With no scheme, or an empty one, ok stays false and every check built on it refuses.
  if (sep == std::string_view::npos || sep == 0) return o;
  o.scheme = common::AsciiLower(origin.substr(0, sep));
  std::string_view rest = origin.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    o.userinfo = true;
    authority.remove_prefix(at + 1);
  }
  o.host = common::AsciiLower(TrimBrackets(HostPart(authority)));
  // ok only means a scheme was found; the host may still be empty.
  o.ok = true;
  return o;
}

}  // namespace

bool HostHeaderOK(std::string_view host) {
  std::string lowered = common::AsciiLower(host);
  return IsLocalName(TrimBrackets(HostPart(lowered)));
}

bool MatchOriginPattern(std::string_view pattern, std::string_view origin) {
  size_t star = pattern.find("://*.");
  if (star == std::string_view::npos) return false;
  std::string scheme = common::AsciiLower(pattern.substr(0, star));
  std::string domain = common::AsciiLower(pattern.substr(star + 5));
  Origin o = ParseOrigin(origin);
  // The pattern's scheme must be https and the origin's scheme must equal it, so an http pattern
  // never matches.
  if (!o.ok || scheme != "https" || o.scheme != scheme || o.userinfo || domain.empty()) return false;
  std::string suffix = "." + domain;
  // Needs a label before the dot: for "painel.example" the suffix is ".painel.example", so
  // "painel.example" is too short and "apainel.example" lacks the dot.
  return o.host.size() > suffix.size() && common::EndsWith(o.host, suffix);
}

bool OriginAllowed(std::string_view origin, const std::vector<std::string>& extra, bool patterns) {
  // An absent Origin passes; the literal "null" that browsers send for opaque origins is refused.
  if (origin.empty()) return true;
  if (origin == "null") return false;
  for (const auto& raw : extra) {
    std::string_view entry = common::TrimSpace(raw);
    if (entry.empty()) continue;
    // Entries are trimmed and blank ones skipped; an exact entry matches whatever the letter case.
    if (common::EqualFoldAscii(entry, origin) || (patterns && MatchOriginPattern(entry, origin))) return true;
  }
  Origin o = ParseOrigin(origin);
  return o.ok && (o.scheme == "http" || o.scheme == "https") && IsLocalName(o.host);
}

std::string PresentedKey(const http::Request& req) {
  std::string key(req.Header("X-Agent-Key"));
  if (key.empty()) {
    std::string_view auth = req.Header("Authorization");
    // The prefix is case-sensitive with exactly one space, and the rest is taken untrimmed, unlike
    // the query forms below.
    if (common::StartsWith(auth, "Bearer ")) key = std::string(auth.substr(7));
  }
  if (key.empty()) key = std::string(common::TrimSpace(req.Query("agent_key")));
  if (key.empty()) key = std::string(common::TrimSpace(req.Query("key")));
  return key;
}

void AddCORSHeaders(http::Response& res, std::string_view origin, bool private_network) {
  // The origin is echoed rather than "*", hence Vary: Origin so caches keep answers per origin;
  // Max-Age lets a browser reuse the preflight for 600 seconds.
  res.Set("Access-Control-Allow-Origin", std::string(origin));
  res.Add("Vary", "Origin");
  res.Set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.Set("Access-Control-Allow-Headers", "Content-Type, Authorization, X-Agent-Key, X-Quillora-Cloud-URL, X-Request-Deadline");
  res.Set("Access-Control-Max-Age", "600");
  if (private_network) res.Set("Access-Control-Allow-Private-Network", "true");
}

}  // namespace api
