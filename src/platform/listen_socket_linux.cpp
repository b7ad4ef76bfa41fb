#include "platform/listen_socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

int PrepareListener(intptr_t handle) {
  const int fd = static_cast<int>(handle);
  // SO_REUSEADDR only lets us rebind over connections in TIME_WAIT; without SO_REUSEPORT a port
  // another process listens on stays taken, so a second agent cannot share (and split) it.
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return errno;
  // A program the agent starts (the kiosk browser) must never hold the port.
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return errno;
  return 0;
}

}  // namespace platform
