#pragma once
// URL rules of the cloud side: parsing, loopback hosts and the canonical form of a node URL.
//
// These functions never fail loudly: a malformed URL is simply not loopback and not normalisable.
// Host names are never resolved. Thread-safety: pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace cloud {

struct ParsedURL {
  std::string scheme;  // lower case
  std::string user;    // user information ("" when none)
  bool has_user = false;
  std::string host;    // as written, IPv6 without brackets
  std::string port;    // "" when none
  std::string path;
  std::string query;
  std::string fragment;
};

// `raw` as a URL with a scheme and a host; nullopt when it does not parse.
std::optional<ParsedURL> ParseURL(std::string_view raw);

// "::1", "127.0.0.1", "localhost" (any case), or an IP address in 127.0.0.0/8 or ::1 (also in
// IPv4-mapped form). Brackets around an IPv6 address are allowed.
bool IsLoopbackHost(std::string_view host);
// `raw` parses and its host is a loopback host.
bool IsLoopbackURL(std::string_view raw);

// The canonical "scheme://host[:port]" of a node or cloud base URL, or nullopt when it is not
// acceptable (https, or http to a loopback host; no user, query, fragment or path; <= 300 bytes).
std::optional<std::string> NormalizeNodeURL(std::string_view raw);

// The one spelling of a cloud base URL, "scheme://host[:port][path]": http or https, host lower
// case, the scheme's default port dropped, "." and ".." segments resolved, trailing "/" removed;
// nullopt with a user, a query, a fragment or no host. Two texts naming the same cloud compare
// equal in this form, and it is the form stored.
std::optional<std::string> CanonicalBaseURL(std::string_view raw);

}  // namespace cloud
