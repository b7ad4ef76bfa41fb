// The listening sockets of the system's TCP tables (GetExtendedTcpTable with the owning process
// of each listener), IPv4 and IPv6.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tcp_listeners.h"
#include "platform/win_error_windows.h"

namespace platform {
namespace {

// The table of `family`'s listeners, grown until it fits (it may grow between two calls).
common::Result<std::vector<char>> Listeners(ULONG family) {
  std::vector<char> buf(16384);
  for (int tries = 0; tries < 8; ++tries) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD rc = GetExtendedTcpTable(buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return common::Fail(ApiError(rc, "não foi possível ler a tabela de conexões"));
    buf.resize(static_cast<size_t>(size) + 4096);
  }
  return common::Fail("a tabela de conexões não parou de crescer");
}

// The owner of the row on `address` (else of the one on every address) with `port` (network order).
template <class Table, class Same, class Any>
int OwnerAmong(const Table& t, u_short port, Same same, Any any) {
  int wildcard = 0;
  for (DWORD i = 0; i < t.dwNumEntries; ++i) {
    const auto& row = t.table[i];
    if (static_cast<u_short>(row.dwLocalPort) != port) continue;
    if (same(row)) return static_cast<int>(row.dwOwningPid);
    if (any(row)) wildcard = static_cast<int>(row.dwOwningPid);
  }
  return wildcard;
}

}  // namespace

common::Result<int> ListeningProcess(std::string_view host, uint16_t port) {
  std::string h(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  const u_short wanted = htons(port);
  IN_ADDR v4{};
  IN6_ADDR v6{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    auto buf = Listeners(AF_INET);
    if (!buf) return common::Fail(buf.error());
    const auto& t = *reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf->data());
    return OwnerAmong(
        t, wanted, [&](const MIB_TCPROW_OWNER_PID& r) { return r.dwLocalAddr == v4.S_un.S_addr; },
        [](const MIB_TCPROW_OWNER_PID& r) { return r.dwLocalAddr == INADDR_ANY; });
  }
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    auto buf = Listeners(AF_INET6);
    if (!buf) return common::Fail(buf.error());
    const auto& t = *reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf->data());
    static const UCHAR kAny[16] = {};
    return OwnerAmong(
        t, wanted, [&](const MIB_TCP6ROW_OWNER_PID& r) { return std::memcmp(r.ucLocalAddr, v6.s6_addr, 16) == 0; },
        [](const MIB_TCP6ROW_OWNER_PID& r) { return std::memcmp(r.ucLocalAddr, kAny, 16) == 0; });
  }
  return common::Failf("endereço numérico inválido {}", h);
}

}  // namespace platform
