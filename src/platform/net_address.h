#pragma once
// Numeric network addresses.

#include <string_view>

namespace platform {

// Whether `host` is a numeric IPv4 address in 127.0.0.0/8, the IPv6 loopback, or an IPv4-mapped
// IPv6 address in 127.0.0.0/8 (square brackets around IPv6 are the caller's to remove). Names,
// "localhost" included, are not addresses.
bool IsLoopbackLiteral(std::string_view host);

}  // namespace platform
