#pragma once
// Linux only: the line protocol between the service-manager stand-in `quillora-scm` and its
// clients. One JSON object a line over the Unix socket $QUILLORA_SIM_ROOT/scm/scm.sock. A client
// request is answered by {"ok": true, ...} or {"ok": false, "code": N, "error": "..."}; a service
// host sends {"op": "attach", "name", "pid"} and then status lines, and receives control lines.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace platform::scm {

std::string SocketPath();
std::string TablePath();  // the service table the daemon keeps: $QUILLORA_SIM_ROOT/scm/services.json

// A connected socket, or the error of connecting.
common::Result<int> Connect();
bool SendLine(int fd, const nlohmann::json& msg);

// Reads lines from one socket.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next whole line parsed as JSON; nullopt at the end of the stream or on a line that does
  // not parse.
  std::optional<nlohmann::json> Next();

 private:
  int fd_;
  std::string buf_;
};

// One request and its answer; an answer with "ok": false becomes an error with its code.
common::Result<nlohmann::json> Call(const nlohmann::json& request);

}  // namespace platform::scm
