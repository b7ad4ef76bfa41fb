#pragma once
// The host part of a listen address, as the server takes it.

#include <optional>
#include <string>
#include <string_view>

namespace http {

// The IP address text a server binds for `host`: an IPv4 or IPv6 address (an IPv6 one may be in
// brackets), "localhost" for 127.0.0.1, empty for every IPv4 address; nothing for any other text
// (a host name, an address with its port, blanks).
std::optional<std::string> ListenIP(std::string_view host);

}  // namespace http
