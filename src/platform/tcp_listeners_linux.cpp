// The listening sockets of /proc/net/tcp and tcp6 (this network namespace's), and the process
// holding one found among the descriptors of /proc/<pid>/fd.

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "platform/tcp_listeners.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kListen = "0A";  // the kernel's TCP_LISTEN, as the table prints it

// The address as the table prints it: each 32-bit word of the network-order bytes, read in this
// machine's order, as eight upper-case hex digits.
std::string TableForm(const unsigned char* bytes, size_t len) {
  std::string out;
  for (size_t i = 0; i < len; i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    out += fmt::format("{:08X}", word);
  }
  return out;
}

// The socket inode of the listener on `address` (table form) and `port`, else of the one on
// `any`; nullopt when neither listens.
common::Result<std::optional<std::string>> ListenerInode(const char* table, const std::string& address,
                                                         const std::string& any, uint16_t port) {
  std::ifstream in(table);
  if (!in) return common::Failf("não foi possível ler a tabela de conexões {}", table);
  const std::string wantPort = fmt::format("{:04X}", port);
  std::optional<std::string> wildcard;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    auto colon = local.find(':');
    if (state != kListen || colon == std::string::npos || local.substr(colon + 1) != wantPort) continue;
    const std::string addr = local.substr(0, colon);
    if (addr == address) return std::optional<std::string>(inode);
    if (addr == any) wildcard = inode;
  }
  return wildcard;
}

int OwnerOf(const std::string& inode) {
  const std::string target = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::error_code unreadable;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", unreadable)) {
      std::error_code gone;
      if (fs::read_symlink(fd.path(), gone).string() == target) return std::stoi(name);
    }
  }
  return 0;
}

}  // namespace

common::Result<int> ListeningProcess(std::string_view host, uint16_t port) {
  std::string h(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  common::Result<std::optional<std::string>> inode;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    inode = ListenerInode("/proc/net/tcp", TableForm(reinterpret_cast<const unsigned char*>(&v4), 4), std::string(8, '0'), port);
  } else if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    inode = ListenerInode("/proc/net/tcp6", TableForm(v6.s6_addr, 16), std::string(32, '0'), port);
  } else {
    return common::Failf("endereço numérico inválido {}", h);
  }
  if (!inode) return common::Fail(inode.error());
  return *inode ? OwnerOf(**inode) : 0;
}

}  // namespace platform
