#pragma once
// Which process listens on a local TCP address: the one a connection to that address reaches,
// told by the system's own socket table rather than by anything the listener says about itself.
//
// Thread-safety: may be called from any thread.

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace platform {

// The process whose listening socket takes a connection to `host`:`port` (a numeric IPv4 or IPv6
// address, brackets allowed): one bound to that very address, else one bound to every address.
// 0 when nothing listens there or its process cannot be told; an error when the host is not a
// numeric address or the table cannot be read.
common::Result<int> ListeningProcess(std::string_view host, uint16_t port);

}  // namespace platform
