/*
 * Parses URLs with libcurl's URL API, tests hosts for loopback, and builds canonical base URLs;
 * NormalizeNodeURL adds https to bare hosts, checks scheme and path, then takes its spelling from
 * CanonicalBaseURL.
 */
#include "cloud/node_url.h"

#include <curl/curl.h>

#include <cstring>

#include "common/text.h"
#include "platform/net_address.h"

namespace cloud {
namespace {

// Returns nullopt when curl reports the part absent or fails; the curl-allocated text is copied,
// then freed.
std::optional<std::string> Part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// Removes one pair of enclosing brackets, so "[::1]" becomes "::1"; a lone bracket is kept.
std::string Unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace

std::optional<ParsedURL> ParseURL(std::string_view raw) {
  std::string text(common::TrimSpace(raw));
  // An embedded NUL is refused because c_str would cut the text short for curl.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  struct Free {
    CURLU* u;
    ~Free() { curl_url_cleanup(u); }
  } free_u{u};
  // CURLU_NON_SUPPORT_SCHEME lets schemes this curl build does not support still parse, leaving
  // scheme checks to the callers.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  ParsedURL p;
  p.scheme = common::AsciiLower(Part(u, CURLUPART_SCHEME).value_or(""));
  auto user = Part(u, CURLUPART_USER);
  auto password = Part(u, CURLUPART_PASSWORD);
  // A password alone counts as user information too, so CanonicalBaseURL rejects it as well.
  p.has_user = user.has_value() || password.has_value();
  p.user = user.value_or("");
  p.host = Unbracket(Part(u, CURLUPART_HOST).value_or(""));
  p.port = Part(u, CURLUPART_PORT).value_or("");
  p.path = Part(u, CURLUPART_PATH).value_or("");
  p.query = Part(u, CURLUPART_QUERY).value_or("");
  p.fragment = Part(u, CURLUPART_FRAGMENT).value_or("");
  if (p.scheme.empty()) return std::nullopt;
  return p;
}

bool IsLoopbackHost(std::string_view host_in) {
  std::string host = common::AsciiLower(Unbracket(host_in));
  if (host == "::1" || host == "127.0.0.1" || host == "localhost") return true;
  return platform::IsLoopbackLiteral(host);
}

bool IsLoopbackURL(std::string_view raw) {
  auto p = ParseURL(raw);
  return p && !p->host.empty() && IsLoopbackHost(p->host);
}

std::optional<std::string> NormalizeNodeURL(std::string_view raw) {
  std::string_view s = common::TrimSpace(raw);
  if (s.empty() || s.size() > 300) return std::nullopt;
  std::string text(s);
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto p = ParseURL(text);
  if (!p || (p->path != "" && p->path != "/")) return std::nullopt;
  // Plain http passes only with a loopback host.
  if (p->scheme != "https" && !(p->scheme == "http" && IsLoopbackHost(p->host))) return std::nullopt;
  return CanonicalBaseURL(text);
}

std::optional<std::string> CanonicalBaseURL(std::string_view raw) {
  // The parser resolves dot segments, so "http://h/../" and "http://h" are one cloud.
  auto p = ParseURL(raw);
  if (!p || p->has_user || !p->query.empty() || !p->fragment.empty()) return std::nullopt;
  if (p->scheme != "http" && p->scheme != "https") return std::nullopt;
  const std::string host = common::AsciiLower(p->host);
  if (host.empty()) return std::nullopt;
  std::string port = p->port;
  if ((p->scheme == "https" && port == "443") || (p->scheme == "http" && port == "80")) port.clear();
  std::string path = p->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // An IPv6 host contains ':', so it gets its brackets back.
  return p->scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
         (port.empty() ? "" : ":" + port) + path;
}

}  // namespace cloud
