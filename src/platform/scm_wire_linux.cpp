/*
 * Client end of a newline-delimited JSON protocol over a Unix stream socket under the simulated
 * root. Connect opens the socket, SendLine writes one serialized object followed by a newline, and
 * LineReader buffers received bytes and hands back one object per line. Call puts these together
 * for one request: connect, send, read one answer, close, and turn an answer whose "ok" is false
 * into an error carrying its code.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/scm_wire.h"
#include "platform/sim_files.h"
#include "platform/system.h"
#include "platform/win_code.h"

namespace platform::scm {

std::string SocketPath() { return JoinPath(SimPath("scm"), "scm.sock"); }
std::string TablePath() { return JoinPath(SimPath("scm"), "services.json"); }

common::Result<int> Connect() {
  auto path = SocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path exactly as long as the array is
  // refused, not only a longer one.
  if (path.size() >= sizeof addr.sun_path) return common::Fail("caminho do gerenciador de serviços longo demais");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return common::Fail(common::ErrnoError(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return common::Fail(common::Error::Wrap(common::ErrnoError(e), "o gerenciador de serviços não responde"));
  }
  return fd;
}

bool SendLine(int fd, const nlohmann::json& msg) {
  std::string line = msg.dump() + "\n";
  size_t off = 0;
  while (off < line.size()) {
    // With MSG_NOSIGNAL, a peer that has closed gives an error instead of SIGPIPE. A partial send
    // loops on the remaining bytes.
    ssize_t n = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::optional<nlohmann::json> LineReader::Next() {
  while (true) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.is_object()) return std::nullopt;
      return j;
    }
    // Once more than 1 MiB (1u << 20 bytes) has piled up without a newline, reading stops and the
    // stream counts as ended.
    if (buf_.size() > (1u << 20)) return std::nullopt;
    char tmp[4096];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buf_.append(tmp, static_cast<size_t>(n));
  }
}

common::Result<nlohmann::json> Call(const nlohmann::json& request) {
  auto fd = Connect();
  if (!fd) return common::Fail(fd.error());
  bool sent = SendLine(*fd, request);
  LineReader reader(*fd);
  auto answer = sent ? reader.Next() : std::nullopt;
  ::close(*fd);
  if (!answer) return common::Fail("o gerenciador de serviços não respondeu");
  if (!answer->value("ok", false)) {
    return common::Fail(CodeError(answer->value("code", 0), answer->value("error", "erro do gerenciador de serviços")));
  }
  return *answer;
}

}  // namespace platform::scm
