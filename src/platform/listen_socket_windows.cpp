#include "platform/listen_socket.h"

#include <winsock2.h>
#include <windows.h>

namespace platform {

int PrepareListener(intptr_t handle) {
  const SOCKET s = static_cast<SOCKET>(handle);
  // SO_REUSEADDR would let another process take the port over: ask for it exclusively.
  BOOL on = TRUE;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return ::WSAGetLastError();
  // Programs the agent starts inherit only the handles their start lists (processes_windows.cpp),
  // so the socket needs nothing more for that.
  return 0;
}

}  // namespace platform
