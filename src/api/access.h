#pragma once
// The access rules every request passes: the Host check against DNS rebinding, the browser
// origins allowed, and the agent key a protected route demands. Pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace api {

// True for a Host of localhost, 127.0.0.1 or ::1 (any port, brackets and letter case ignored).
bool HostHeaderOK(std::string_view host);
// Whether a browser origin may call: empty yes, "null" never, a configured entry (exact ignoring
// case, or an https "*." pattern unless `patterns` is false), else http(s) on a loopback host.
bool OriginAllowed(std::string_view origin, const std::vector<std::string>& extra, bool patterns = true);
// "https://*.example.org" admits any https subdomain of example.org at any depth, never the bare
// domain, never with user information.
bool MatchOriginPattern(std::string_view pattern, std::string_view origin);
// The key the request presents: X-Agent-Key, else "Bearer <key>", else the query agent_key,
// else key (the query forms trimmed).
std::string PresentedKey(const http::Request& req);
// The CORS answer headers for an allowed origin.
void AddCORSHeaders(http::Response& res, std::string_view origin, bool private_network);

}  // namespace api
